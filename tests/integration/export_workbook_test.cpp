// Workbooks written to real temp folders and read back with xlrd / openpyxl.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>

#include "../support/export_reader.h"
#include "fileops/export/cfb_writer.h"
#include "fileops/export/export_command.h"
#include "fileops/export/workbook.h"

namespace quelvane {
namespace {

using testing::ExportTempDir;
using testing::FileBytes;
using testing::ReadBack;
using Row = std::array<std::string, kColumnCount>;

// The first column is left empty and the other eight follow in parameter order.
Row MakeRow(std::string seq, std::string name, std::string path, std::string size,
            std::string created, std::string modified, std::string dup, std::string md5) {
  return {"", seq, name, path, size, created, modified, dup, md5};
}

// Each cell is chosen to break a naive writer: escape-like text, control characters, invalid
// UTF-8, XML-special characters, very long strings, and a last row that is fully blank. ReadBack
// compares every cell with the snapshot.
WorkbookSnapshot TrickyList() {
  WorkbookSnapshot list;
  auto& rows = list.rows;
  rows.push_back(MakeRow("007", "报告.docx", "/home/用户/报告.docx", "12.5 KB",
                         "2019-09-01 10:00:00", "2019-09-01 10:00:00", "无",
                         "0123456789abcdef0123456789abcdef"));
  // "_x0041_" has the shape of an .xlsx character escape, so it must be written so that it reads
  // back as the literal text, not decoded.
  rows.push_back(MakeRow("1", "_x0041_.txt", "/a/_x0041_.txt", "0", "", "", "重复文件第1组",
                         "00000000000000000000000000000001"));
  // Escape-like texts, including one that meets a control character right after its digits.
  rows.push_back(MakeRow("2", "_X00e9_", "a_x005F_b", "__x0041_x", "_x0041", "_x0041\x01", "_x12",
                         "x_x004G_"));
  // Building with an explicit length of 5 keeps the embedded NUL and the byte after it; a plain
  // const char* constructor would stop at the NUL.
  rows.push_back(MakeRow("3", "a\x01z", "tab\there", "line\nfeed", "cr\rx", "\x1f\x0b\x0c",
                         std::string("nul\0x", 5), "\x7f"));
  // Invalid UTF-8: a stray byte, a cut sequence, an encoded surrogate, an overlong form.
  rows.push_back(
      MakeRow("4", "bad\xff\xfename", "\xe4\xb8", "\xed\xa0\x80", "\xc0\xaf", "ok\x80", "", ""));
  // Holds a character outside the 16-bit range, cells with leading or trailing spaces, and the
  // characters XML has to escape.
  rows.push_back(MakeRow("5", "😀 smile", "\xef\xbf\xbe\xef\xbf\xbf", "  lead", "trail  ",
                         "<a&b>\"'", "]]>", " "));
  // wide has 3000 characters in 9000 UTF-8 bytes, and narrow has 9000 one-byte letters, so wide +
  // narrow is 12000 characters of mixed width.
  std::string wide, narrow;
  for (int i = 0; i < 3000; ++i)
    wide += "长";
  for (int i = 0; i < 9000; ++i)
    narrow += static_cast<char>('a' + i % 26);
  // Long texts run across CONTINUE records, wide and 8-bit.
  rows.push_back(MakeRow("6", wide, narrow, wide + narrow, narrow + "é", "", "", ""));
  // A row with every cell empty must still come back as a row.
  rows.push_back(MakeRow("", "", "", "", "", "", "", ""));
  return list;
}

// Row i+1 varies by i: every third row (i % 3 == 0) has no modified time, every fifth says "加入识别",
// and only odd i gets a digest. For example, i = 0 gives row "1" with no modified time, "加入识别" and
// no digest.
WorkbookSnapshot NumberedList(size_t count) {
  WorkbookSnapshot list;
  // "%032zx" writes 32 zero-padded hex digits, which leaves room for the terminator in 40 bytes.
  char md5[40];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(md5, sizeof md5, "%032zx", i * 2654435761u);
    std::string n = std::to_string(i + 1);
    list.rows.push_back(
        MakeRow(n, "文件_" + n + ".mp4", "/home/用户/视频/第" + n + "集/文件_" + n + ".mp4",
                std::to_string(i % 1000) + ".5 MB", "2020-01-02 03:04:05",
                i % 3 ? "2021-06-07 08:09:10" : "", i % 5 ? "无" : "加入识别", i % 2 ? md5 : ""));
  }
  return list;
}

// Each test runs once per ending, and Name places stem + ending inside the test's own temporary
// folder.
class ExportFormatTest : public ::testing::TestWithParam<std::string> {
 protected:
  std::string Name(const std::string& stem) const { return m_dir / (stem + GetParam()); }
  ExportTempDir m_dir;
};

// An empty snapshot still produces one sheet, which holds only the title row.
TEST_P(ExportFormatTest, EmptyListGivesTheTitleRowOnly) {
  std::string path = Name("empty");
  Failure result = WriteListToWorkbook(path, {});
  ASSERT_TRUE(result.ok()) << result.error;
  auto back = ReadBack(path, {});
  EXPECT_TRUE(back.ok) << back.report;
  EXPECT_NE(back.report.find("sheets=1"), std::string::npos) << back.report;
}

TEST_P(ExportFormatTest, EveryCellReadsBackAsTheListShowsIt) {
  std::string path = Name("tricky");
  WorkbookSnapshot list = TrickyList();
  Failure result = WriteListToWorkbook(path, list);
  ASSERT_TRUE(result.ok()) << result.error;
  auto back = ReadBack(path, list);
  EXPECT_TRUE(back.ok) << back.report;
}

// The fourth argument sets 10 rows per sheet, which leaves 9 list rows per sheet under the title
// row.
TEST_P(ExportFormatTest, LongListContinuesOnFurtherSheetsUnderTheTitleRow) {
  // Sheets of 10 rows: the title row and 9 list rows each.
  for (size_t rows : {9u, 10u, 27u, 28u}) {
    std::string path = Name("split" + std::to_string(rows));
    WorkbookSnapshot list = NumberedList(rows);
    ASSERT_TRUE(WriteListToWorkbook(path, list, {}, 10).ok());
    auto back = ReadBack(path, list, 10);
    EXPECT_TRUE(back.ok) << rows << ": " << back.report;
    // This is the ceiling of rows / 9: 9 rows give 1 sheet, 10 give 2, 27 give 3 and 28 give 4.
    size_t sheets = (rows + 8) / 9;
    EXPECT_NE(back.report.find("sheets=" + std::to_string(sheets)), std::string::npos)
        << rows << ": " << back.report;
  }
}

// Every case must fail with its errno and message. No temporary file may be left next to the
// target, and nothing may be written inside the folder.
TEST_P(ExportFormatTest, FailureGivesTheErrorAndLeavesNothingBehind) {
  std::ofstream(m_dir / "file") << "a file";
  std::filesystem::create_directory(m_dir / ("folder" + GetParam()));
  struct Case {
    std::string path;
    int error;
    std::string message;
  } cases[] = {
      {m_dir / "missing/list" + GetParam(), ENOENT, "导出失败：文件不存在"},
      {m_dir / "file/list" + GetParam(), ENOTDIR, "导出失败：Not a directory"},
      // A folder, a FIFO (or a device), or a link to one, in place of the workbook is never
      // replaced by one.
      {m_dir / "folder" + GetParam(), 0, "导出失败：不是普通文件"},
      {m_dir / "fifo" + GetParam(), 0, "导出失败：不是普通文件"},
      {m_dir / "to-fifo" + GetParam(), 0, "导出失败：不是普通文件"},
      {m_dir / "to-folder" + GetParam(), 0, "导出失败：不是普通文件"},
  };
  ASSERT_EQ(::mkfifo((m_dir / "fifo" + GetParam()).c_str(), 0644), 0);
  ASSERT_EQ(
      ::symlink((m_dir / "fifo" + GetParam()).c_str(), (m_dir / "to-fifo" + GetParam()).c_str()),
      0);
  // The link target is relative, so it resolves against the link's own folder, m_dir.
  ASSERT_EQ(::symlink(("folder" + GetParam()).c_str(), (m_dir / "to-folder" + GetParam()).c_str()),
            0);
  // The names are taken after the FIFO and the links exist, so the comparison at the end catches
  // only files the export added.
  auto before = m_dir.Names();
  for (const auto& c : cases) {
    Failure result = WriteListToWorkbook(c.path, TrickyList());
    EXPECT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(result.error, c.error) << c.path;
    EXPECT_EQ(ExportFailureMessage(result), c.message);
  }
  EXPECT_EQ(m_dir.Names(), before);
  EXPECT_TRUE(std::filesystem::is_empty(m_dir / ("folder" + GetParam())));
}

// A character device node (made here, in the test's own folder) and a link to it stay what
// they are: the export refuses them instead of renaming a workbook over the node.
TEST_P(ExportFormatTest, ADeviceNodeOrALinkToOneIsNeverReplaced) {
  const std::string node = m_dir / "null" + GetParam();
  // mknod often needs privileges, so where it is refused the test is skipped, not failed.
  if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "mknod refused here: " << std::strerror(errno);
  }
  const std::string link = m_dir / "to-null" + GetParam();
  ASSERT_EQ(::symlink(node.c_str(), link.c_str()), 0);
  auto before = m_dir.Names();
  for (const std::string& path : {node, link}) {
    Failure result = WriteListToWorkbook(path, TrickyList());
    EXPECT_EQ(ExportFailureMessage(result), "导出失败：不是普通文件") << path;
  }
  // lstat inspects the node and the link themselves rather than what they point to, which shows
  // that neither was replaced.
  struct stat st {};
  ASSERT_EQ(::lstat(node.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(m_dir.Names(), before);
}

// Cells longer than a cell holds are cut, and the closing message counts them. In .xlsx a
// control character is written as a 7-character escape, so its cell fills up sooner.
TEST_P(ExportFormatTest, CutCellsAreCountedInTheMessage) {
  // 33000 three-byte characters give 33000 characters, which is over the cell limit for both
  // formats.
  std::string cjk;
  for (int i = 0; i < 33000; ++i)
    cjk += "中";
  WorkbookSnapshot list;
  list.rows.resize(2);
  list.rows[0][ColName] = std::string(40000, 'a');          // cut
  list.rows[0][ColPath] = std::string(kMaxCellUnits, 'b');  // just fits
  list.rows[1][ColPath] = cjk;                              // cut: 33,000 characters
  // This cell is exactly kMaxCellUnits long. It fits in .xls, but in .xlsx the leading control
  // character becomes a 7-character escape, so it is cut there. That is why the expected count is
  // 2 for .xls and 3 for .xlsx.
  list.rows[1][ColDigest] = "\x01" + std::string(kMaxCellUnits - 1, 'c');
  const size_t expected = GetParam() == ".xls" ? 2 : 3;
  // The variable starts at 99 so the test can see that the writer overwrote it.
  size_t cut = 99;
  ASSERT_TRUE(WriteListToWorkbook(Name("long"), list, {}, 0, &cut).ok());
  EXPECT_EQ(cut, expected);
  EXPECT_EQ(ExportDoneMessage(cut),
            "导出完成！其中因超长被截断的单元格：" + std::to_string(expected) + "个。");
  EXPECT_EQ(ExportDoneMessage(0), "导出完成！");
}

TEST_P(ExportFormatTest, FailedWriteKeepsTheFileItWasToReplace) {
  std::string path = Name("kept");
  std::ofstream(path) << "old contents";
  // A file-size limit makes a write fail part-way, as a full disk would; it stops root too.
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the process.
  // The limit and the handler are restored straight after the call so later tests are unaffected.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 16 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // 5000 numbered rows are far more than 16 KiB, so the write fails part-way.
  Failure result = WriteListToWorkbook(path, NumberedList(5000));
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(result.ok());
  // libxlsxwriter loses the errno of its own temporary files; the damaged package is caught.
  EXPECT_TRUE(result.error == EFBIG || (GetParam() != ".xls" && result.error == EIO))
      << result.error;
  EXPECT_EQ(FileBytes(path), "old contents");
  // Only the original file is left, so the partial workbook and any temporary file have been
  // removed.
  EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"kept" + GetParam()});
}

TEST_P(ExportFormatTest, NewFileFollowsTheUmaskAndReplacedFileKeepsItsMode) {
  // A new file is created with mode 0666 masked by 027, which gives 0640.
  mode_t old_mask = umask(027);
  std::string fresh = Name("fresh");
  Failure result = WriteListToWorkbook(fresh, TrickyList());
  umask(old_mask);
  ASSERT_TRUE(result.ok());
  struct stat st {};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A file that already exists is replaced, but its own mode 0604 is carried over rather than
  // taken from the umask.
  std::string old = Name("old");
  std::ofstream(old) << "x";
  ASSERT_EQ(chmod(old.c_str(), 0604), 0);
  ASSERT_TRUE(WriteListToWorkbook(old, TrickyList()).ok());
  ASSERT_EQ(stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_TRUE(ReadBack(old, TrickyList()).ok);
}

// The link stays a link, and the workbook lands in the file it names.
TEST_P(ExportFormatTest, SavingThroughASymbolicLinkReplacesTheFileItNames) {
  std::string real = Name("real");
  std::string link = Name("link");
  std::ofstream(real) << "old";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  WorkbookSnapshot list = NumberedList(3);
  ASSERT_TRUE(WriteListToWorkbook(link, list).ok());
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  auto back = ReadBack(real, list);
  EXPECT_TRUE(back.ok) << back.report;
}

TEST_P(ExportFormatTest, StopRequestAbandonsTheWrite) {
  // Stop is requested before the call, so the write is cancelled and no file, temporary or final,
  // appears.
  std::stop_source stop;
  stop.request_stop();
  Failure result = WriteListToWorkbook(Name("stopped"), NumberedList(10), stop.get_token());
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.reason, FailureReason::Cancelled);
  EXPECT_TRUE(m_dir.Names().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ExportFormatTest, ::testing::Values(".xls", ".xlsx", ".XLSX"), [](const auto& info) {
      return std::string(info.param == ".xls" ? "xls" : info.param == ".xlsx" ? "xlsx" : "XLSX");
    });

// 70000 rows need a second sheet. The report's FAT sector count goes beyond
// kCfbHeaderDifatEntries, the entries the header can list, so at least one DIFAT sector must be
// written.
TEST(ExportXls, SeventyThousandRowsFillTwoSheetsAndNeedDifatSectors) {
  ExportTempDir dir;
  std::string path = dir / "big.xls";
  WorkbookSnapshot list = NumberedList(70000);
  ASSERT_TRUE(WriteListToWorkbook(path, list).ok());
  auto back = ReadBack(path, list);
  EXPECT_TRUE(back.ok) << back.report;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(back.report, m, std::regex("difat=(\\d+) fat=(\\d+)")))
      << back.report;
  EXPECT_GE(std::stoi(m[1]), 1);
  EXPECT_GT(std::stoi(m[2]), static_cast<int>(kCfbHeaderDifatEntries));
  EXPECT_NE(back.report.find("sheets=2"), std::string::npos) << back.report;
}

// An ending other than .xls or .xlsx is refused with EINVAL before anything is created.
TEST(ExportWorkbook, AnotherEndingIsRefusedAndNothingIsWritten) {
  ExportTempDir dir;
  Failure result = WriteListToWorkbook(dir / "list.csv", TrickyList());
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.error, EINVAL);
  EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
}  // namespace quelvane
