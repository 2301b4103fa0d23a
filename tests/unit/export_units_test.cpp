// Pure pieces of the export: names, sheet split, cell texts, xlsx escapes, compound file layout.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "fileops/export/cfb_writer.h"
#include "fileops/export/export_command.h"
#include "fileops/export/workbook.h"
#include "fileops/export/xlsx_writer.h"

namespace quelvane {
namespace {

// The filter index picks the appended extension: 0 gives ".xls", 1 gives ".xlsx", and 7 also gives
// ".xls". A name already ending in ".xls" or ".xlsx" in any letter case is kept as typed, while
// ".txt" or ".xlsm" counts as part of the name and gets the extension appended.
TEST(ExportName, KeptWhenItEndsInAWorkbookExtensionOtherwiseTheFilterIsAppended) {
  struct Case {
    std::string typed;
    int filter;
    std::string written;
  } cases[] = {
      {"/d/liste", 0, "/d/liste.xls"},           {"/d/liste", 1, "/d/liste.xlsx"},
      {"/d/liste.xls", 0, "/d/liste.xls"},  // not liste.xls.xls
      {"/d/liste.xls", 1, "/d/liste.xls"},       {"/d/liste.XLSX", 0, "/d/liste.XLSX"},
      {"/d/liste.Xls", 1, "/d/liste.Xls"},       {"/d/liste.txt", 1, "/d/liste.txt.xlsx"},
      {"/d/liste.xlsm", 0, "/d/liste.xlsm.xls"}, {"/d/列表", 7, "/d/列表.xls"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WorkbookNameFor({c.typed, c.filter}), c.written) << c.typed;
  // FormatOfName looks only at the last extension and ignores case, so "a.xls.bak" has no format.
  // A bare "xls" with no dot is not a workbook name.
  EXPECT_EQ(FormatOfName("a.XLS"), WorkbookFormat::Xls);
  EXPECT_EQ(FormatOfName("a.xLsX"), WorkbookFormat::Xlsx);
  EXPECT_EQ(FormatOfName("a.xls.bak"), WorkbookFormat::None);
  EXPECT_FALSE(IsWorkbookName("xls"));
}

// The first row of each sheet holds the titles, so the asserts imply 65536 rows for kXlsSheetRows.
// 65535 data rows fit one sheet, 65536 need two, and 131071 (two sheets hold 131070) need three.
// Zero rows still make one sheet.
TEST(ExportSheets, EachSheetHoldsOneRowFewerThanItsSizeForTheTitles) {
  EXPECT_EQ(SheetCountFor(0, kXlsSheetRows), 1u);
  EXPECT_EQ(SheetCountFor(65535, kXlsSheetRows), 1u);
  EXPECT_EQ(SheetCountFor(65536, kXlsSheetRows), 2u);
  EXPECT_EQ(SheetCountFor(70000, kXlsSheetRows), 2u);
  EXPECT_EQ(SheetCountFor(131071, kXlsSheetRows), 3u);
  EXPECT_EQ(SheetCountFor(1048575, kXlsxSheetRows), 1u);
  EXPECT_EQ(SheetCountFor(1048576, kXlsxSheetRows), 2u);
  // SheetName takes a zero-based index and numbers from 1.
  EXPECT_EQ(SheetName(0), "Sheet1");
  EXPECT_EQ(SheetName(2), "Sheet3");
}

// Each invalid byte becomes one replacement character, "\xEF\xBF\xBD". "\xe4\xb8" lacks its last
// byte, and each of its two bytes becomes one.
TEST(ExportCellText, InvalidBytesBecomeReplacementCharactersAndLongTextsAreCut) {
  std::string scratch;
  EXPECT_EQ(CellTextOf("abc", scratch), "abc");
  EXPECT_EQ(CellTextOf("a\xff"
                       "b",
                       scratch),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(CellTextOf("\xe4\xb8", scratch), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // 32766 units and then a character of two units: the pair is not split.
  std::string text(32766, 'a');
  text += "😀";
  // The limit counts UTF-16 units. 32766 units plus the two-unit emoji would pass it, so the whole
  // emoji is dropped rather than half of it.
  EXPECT_EQ(CellTextOf(text, scratch), std::string(32766, 'a'));
  std::string wide;
  for (int i = 0; i < 40000; ++i)
    wide += "长";
  std::u16string units;
  // Each "长" is one UTF-16 unit but three UTF-8 bytes. Cutting by units leaves exactly
  // kMaxCellUnits of the 40000.
  AppendUtf16(CellTextOf(wide, scratch), units);
  EXPECT_EQ(units.size(), kMaxCellUnits);
}

// A literal "_xHHHH_" would be decoded by a reader, so its underscore is written as "_x005F_".
// Shapes without four hex digits stay as they are. Controls other than tab and newline, carriage
// return included, and U+FFFE and U+FFFF become "_xHHHH_".
TEST(ExportXlsxEscape, TextsReadBackUnchangedAfterTheFormatsDecoding) {
  struct Case {
    std::string text, escaped;
  } cases[] = {
      {"plain 文本", "plain 文本"},
      {"_x0041_", "_x005F_x0041_"},
      {"a_X00e9_b", "a_x005F_X00e9_b"},
      {"_x0041", "_x005F_x0041"},  // the next character might be an escape
      {"_x12_", "_x12_"},
      {"_xZZZZ_", "_xZZZZ_"},
      {"a\x01z", "a_x0001_z"},
      {"tab\tline\nfeed", "tab\tline\nfeed"},
      {"cr\r", "cr_x000D_"},
      {std::string("\0", 1), "_x0000_"},
      {"_x0041\x01", "_x005F_x0041_x0001_"},
      {"\xef\xbf\xbe\xef\xbf\xbf", "_xFFFE__xFFFF_"},
      {"<&>", "<&>"},  // XML escaping is the library's
  };
  for (const auto& c : cases)
    EXPECT_EQ(EscapeXlsxText(c.text), c.escaped) << c.text;
  // Never longer than a cell holds, never cut inside an escape.
  std::string controls(10000, '\x01');
  // 10000 controls would escape to 70000 characters. Only whole seven-character escapes are kept,
  // so the length is kMaxCellUnits rounded down to a multiple of 7.
  std::string escaped = EscapeXlsxText(controls);
  EXPECT_EQ(escaped.size(), kMaxCellUnits / 7 * 7);
  EXPECT_EQ(escaped.substr(escaped.size() - 7), "_x0001_");
}

// 100 bytes are padded up to kCfbMiniStreamCutoff, which here is 8 sectors of 512 bytes. The file
// is then a header sector, 8 stream sectors, 1 directory sector and 1 FAT sector, 11 in all.
TEST(ExportCompoundFile, FatSectorsBeyondTheHeaderNeedDifatSectors) {
  CfbLayout small = PlanCompoundFile(100);
  EXPECT_EQ(small.stream_bytes, kCfbMiniStreamCutoff);  // padded out of the mini stream
  EXPECT_EQ(small.stream_sectors, 8u);
  EXPECT_EQ(small.fat_sectors, 1u);
  EXPECT_EQ(small.difat_sectors, 0u);
  EXPECT_EQ(small.file_size, 512u * (1 + 8 + 1 + 1));

  // 109 FAT sectors map 13952 sectors: the stream, the directory and the FAT itself.
  uint64_t largest = uint64_t{13952 - 1 - 109} * 512;
  EXPECT_EQ(PlanCompoundFile(largest).fat_sectors, 109u);
  EXPECT_EQ(PlanCompoundFile(largest).difat_sectors, 0u);
  CfbLayout over = PlanCompoundFile(largest + 1);
  EXPECT_EQ(over.fat_sectors, 110u);
  EXPECT_EQ(over.difat_sectors, 1u);
  // Each DIFAT sector names 127 more FAT sectors.
  CfbLayout big = PlanCompoundFile(uint64_t{300} * 128 * 512);
  // The DIFAT count is the ceiling of (fat_sectors − 109) / 127. The FAT's 128 entries per sector
  // must cover the stream, the directory, the FAT and the DIFAT.
  EXPECT_EQ(big.difat_sectors, (big.fat_sectors - 109 + 126) / 127);
  EXPECT_GE(uint64_t{big.fat_sectors} * 128,
            uint64_t{big.stream_sectors} + 1 + big.fat_sectors + big.difat_sectors);
}

// ByteSink returns an errno value, with 0 for success. The stream is expected to start at byte
// 512, right after the header sector.
TEST(ExportCompoundFile, WritesTheStreamAfterTheHeaderAndRefusesAWrongLength) {
  std::vector<uint8_t> file;
  ByteSink sink = [&](const uint8_t* data, size_t size) {
    file.insert(file.end(), data, data + size);
    return 0;
  };
  std::vector<uint8_t> stream(5000, 0xAB);
  auto produce = [&](const ByteSink& out) { return out(stream.data(), stream.size()); };
  ASSERT_EQ(WriteCompoundFile(sink, {u"Workbook", stream.size(), {}}, produce), 0);
  EXPECT_EQ(file.size(), PlanCompoundFile(stream.size()).file_size);
  EXPECT_EQ(std::memcmp(file.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), 0);
  EXPECT_EQ(std::memcmp(file.data() + 512, stream.data(), stream.size()), 0);

  file.clear();
  // produce writes 5000 bytes against a declared 5001, which gives EINVAL. A sink error such as
  // ENOSPC is passed back unchanged. A declared size above kCfbMaxStreamSize gives EFBIG.
  EXPECT_EQ(WriteCompoundFile(sink, {u"Workbook", stream.size() + 1, {}}, produce), EINVAL);
  ByteSink full = [](const uint8_t*, size_t) { return ENOSPC; };
  EXPECT_EQ(WriteCompoundFile(full, {u"Workbook", stream.size(), {}}, produce), ENOSPC);
  EXPECT_EQ(WriteCompoundFile(sink, {u"Workbook", kCfbMaxStreamSize + 1, {}}, produce), EFBIG);
}

TEST(ExportMessage, FailureTextFollowsTheHead) {
  // The message is FailureText after a fixed head. The path passed to System does not show up in
  // it.
  EXPECT_EQ(ExportFailureMessage(Failure::System(ENOSPC, "/x.xls")), "导出失败：磁盘空间不足");
  EXPECT_EQ(ExportFailureMessage(Failure::System(ENOTDIR)), "导出失败：Not a directory");
  EXPECT_EQ(ExportFailureMessage(Failure::Of(FailureReason::NotRegular)), "导出失败：不是普通文件");
}

}  // namespace
}  // namespace quelvane
