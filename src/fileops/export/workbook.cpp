/*
 * Picks the workbook writer by the name's ending and runs it inside an atomic file. A .xls
 * workbook is streamed through the BIFF8 writer into the file's sink. A .xlsx workbook is written
 * by its writer to the temporary path, then read back and verified. Only after that is the
 * temporary file committed over the target, and any error abandons it. The text helpers turn cell
 * texts into valid UTF-8 that fits a cell, and into UTF-16 for the BIFF8 string table.
 */
#include "fileops/export/workbook.h"

#include <cerrno>

#include "fileops/export/xls_writer.h"
#include "fileops/export/xlsx_writer.h"
#include "platform/atomic_file.h"
#include "platform/text.h"

namespace quelvane {
namespace {

// Decodes one code point of valid UTF-8 at text[pos] and advances pos.
uint32_t NextCodePoint(std::string_view text, size_t& pos) {
  // No length checks here: a lead byte promises its continuation bytes, so the text must already
  // be valid UTF-8.
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(text[i])); };
  uint32_t lead = byte(pos);
  if (lead < 0x80) {
    pos += 1;
    return lead;
  }
  if (lead < 0xE0) {
    uint32_t cp = ((lead & 0x1F) << 6) | (byte(pos + 1) & 0x3F);
    pos += 2;
    return cp;
  }
  if (lead < 0xF0) {
    uint32_t cp = ((lead & 0x0F) << 12) | ((byte(pos + 1) & 0x3F) << 6) | (byte(pos + 2) & 0x3F);
    pos += 3;
    return cp;
  }
  uint32_t cp = ((lead & 0x07) << 18) | ((byte(pos + 1) & 0x3F) << 12) |
                ((byte(pos + 2) & 0x3F) << 6) | (byte(pos + 3) & 0x3F);
  pos += 4;
  return cp;
}

// The byte length of the longest prefix of valid UTF-8 text that fits in max_units UTF-16 units.
size_t PrefixWithinUnits(std::string_view text, size_t max_units) {
  size_t units = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t before = pos;
    // Code points from U+10000 upward take a surrogate pair, which is two units.
    units += NextCodePoint(text, pos) >= 0x10000 ? 2 : 1;
    // Returns the offset just before the character that overflows, so a character is never split.
    if (units > max_units) return before;
  }
  return pos;
}

// The package as libxlsxwriter left it in the temporary file, checked before it may replace
// anything.
int VerifyWritten(const AtomicFile& file, size_t sheets) {
  int64_t size = file.Size();
  if (size < 0) return errno;
  ReadAtFn read_at = [&file](uint64_t offset, void* data, size_t length) {
    return file.ReadAt(offset, data, length);
  };
  return VerifyXlsxPackage(read_at, static_cast<uint64_t>(size), sheets);
}

}  // namespace

WorkbookFormat FormatOfName(std::string_view path) {
  if (EndsWithIgnoreAsciiCase(path, ".xls")) return WorkbookFormat::Xls;
  if (EndsWithIgnoreAsciiCase(path, ".xlsx")) return WorkbookFormat::Xlsx;
  return WorkbookFormat::None;
}

bool IsWorkbookName(std::string_view path) {
  return FormatOfName(path) != WorkbookFormat::None;
}

size_t SheetCountFor(size_t list_rows, size_t sheet_rows) {
  // The title row takes one row of each sheet: 65536 sheet rows hold 65535 list rows, so 65536
  // list rows need two sheets. An empty list still gets one sheet.
  size_t per_sheet = sheet_rows > 1 ? sheet_rows - 1 : 1;
  return list_rows == 0 ? 1 : (list_rows + per_sheet - 1) / per_sheet;
}

std::string SheetName(size_t index) {
  return "Sheet" + std::to_string(index + 1);
}

std::string_view CellTextOf(std::string_view text, std::string& scratch, bool* cut) {
  std::string_view valid = text;
  if (!IsValidUtf8(text)) {
    scratch = ToValidUtf8(text);
    valid = scratch;
  }
  // A UTF-8 text never has more UTF-16 units than bytes, so short texts need no count.
  if (valid.size() <= kMaxCellUnits) return valid;
  size_t keep = PrefixWithinUnits(valid, kMaxCellUnits);
  // A text can be long in bytes but not in units: 20000 three-byte characters are 60000 bytes but
  // only 20000 units, so nothing is cut.
  if (keep == valid.size()) return valid;
  if (cut != nullptr) *cut = true;
  // When valid is the caller's text, its prefix is copied into scratch; when valid already is
  // scratch, scratch is shortened in place.
  if (valid.data() != scratch.data())
    scratch.assign(valid.substr(0, keep));
  else
    scratch.resize(keep);
  return scratch;
}

void AppendUtf16(std::string_view utf8, std::u16string& out) {
  size_t pos = 0;
  while (pos < utf8.size()) {
    uint32_t cp = NextCodePoint(utf8, pos);
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      // Surrogate pair: U+1F600 minus 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
  }
}

Failure WriteListToWorkbook(const std::string& path, const WorkbookSnapshot& snapshot,
                            std::stop_token stop, size_t sheet_rows, size_t* cut_cells) {
  size_t cut = 0;
  // Zeroed up front, so every failure reports no cut cells; the count is stored only after a
  // successful commit.
  if (cut_cells != nullptr) *cut_cells = 0;
  WorkbookFormat format = FormatOfName(path);
  if (format == WorkbookFormat::None) return Failure::System(EINVAL, path);
  AtomicFile file;
  Failure opened = file.Open(path);
  if (!opened.ok()) return opened;
  int err = 0;
  if (format == WorkbookFormat::Xls) {
    ByteSink sink = [&file](const uint8_t* data, size_t size) {
      Failure written = file.Write(data, size);
      return written.ok() ? 0 : written.error;
    };
    err = WriteXlsWorkbook(sink, snapshot, stop, sheet_rows ? sheet_rows : kXlsSheetRows, &cut);
  } else {
    size_t rows = sheet_rows ? sheet_rows : kXlsxSheetRows;
    err = WriteXlsxWorkbook(file.TempPath(), snapshot, stop, rows, &cut);
    // Before the temporary file may replace the target, it is checked to hold a package with the
    // expected number of sheets.
    if (err == 0) err = VerifyWritten(file, SheetCountFor(snapshot.rows.size(), rows));
  }
  if (err != 0) {
    file.Abandon();
    // A stop request reaches here as ECANCELED and is reported as Cancelled rather than as a
    // system error.
    return err == ECANCELED ? Failure::Of(FailureReason::Cancelled, path)
                            : Failure::System(err, path);
  }
  Failure committed = file.Commit().About(path);
  if (committed.ok() && cut_cells != nullptr) *cut_cells = cut;
  return committed;
}

std::string ExportDoneMessage(size_t cut_cells) {
  std::string text = "导出完成！";
  if (cut_cells > 0) {
    text += "其中因超长被截断的单元格：" + ToDecimal(static_cast<int64_t>(cut_cells)) + "个。";
  }
  return text;
}

std::string ExportFailureMessage(const Failure& failure) {
  return "导出失败：" + FailureText(failure);
}

}  // namespace quelvane
