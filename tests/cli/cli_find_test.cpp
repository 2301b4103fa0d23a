/*
 * Runs the command-line binary as a child process against files built in a per-test temporary
 * folder, and checks its exit status, standard output and standard error. The tests cover usage
 * errors, the version and help text, and where the list goes. They also check which files a walk
 * lists and in what order, and how names with control or non-UTF-8 bytes are escaped. Two Python
 * scripts, written into the folder, check that the tsv and JSON lists agree and that JSON keeps a
 * name's exact bytes. Option filters are checked by reading each row's name column.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../support/fixture.h"
#include "../support/run_process.h"

namespace quelvane {
namespace {

namespace fs = std::filesystem;
using namespace quelvane::testing;

// The binary's path comes from a compile-time definition; every test runs this one program.
const std::string kCli = QUELVANE_CLI_PATH;

// Gives each test its own temporary folder; m_dir must stay declared after m_tmp, since members
// are initialised in declaration order and m_dir reads m_tmp.path().
class CliFindTest : public ::testing::Test {
 protected:
  // Stops the test at once when the temporary folder could not be made, so nothing writes
  // elsewhere.
  void SetUp() override { ASSERT_TRUE(m_tmp.ok()); }
  // The relative path is joined under the temporary folder, so a test names files as
  // "sub/deep/x.mp3".
  void Write(const std::string& rel, const std::string& bytes) { WriteFile(m_tmp / rel, bytes); }
  TempDir m_tmp;
  std::string m_dir = m_tmp.path();
};

// Every case must exit 2, print exactly one line to standard error and nothing to standard output.
TEST(CliUsage, ErrorsExitTwoWithOneLine) {
  const std::vector<std::vector<std::string>> cases = {
      {"/tmp"},
      {"--ext", "mp4", "--skip-size", "gt", "/tmp"},
      {"--ext", "mp4", "--size", "3", "--unit", "KB", "/tmp"},
      {"--ext", "mp4", "--skip-size", "gt", "--size", "x", "--unit", "KB", "/tmp"},
      {"--ext", "mp4", "--name", "include", "/tmp"},
      {"--preset", "music", "/tmp"},
      {"--ext", "mp4", "--format", "xml", "/tmp"},
      {"--ext", "mp4", "--unit", "TB", "/tmp"},
      {"--ext", "mp4", "--delete-dupes", "--yes", "/tmp"},
      {"--ext", "mp4", "--copy-to", "/a", "--move-to", "/b", "/tmp"},
      {"--ext", "mp4", "--export", "list.csv", "/tmp"},
      // An empty target is not "no target": the tool would otherwise do nothing and exit 0.
      {"--ext", "mp4", "--copy-to", "", "/tmp"},
      {"--ext", "mp4", "--move-to", "", "/tmp"},
      {"--ext", "mp4", "--export", "", "/tmp"},
      {"--ext", "mp4", "--copy-to", "", "--dry-run", "/tmp"},
      {"--ext", "mp4", "--delete-checked", "/tmp"},  // stdin is not a terminal, no --yes
      {"--ext", "mp4", "--bogus", "/tmp"},
      {"--ext", "mp4"},
  };
  // The joined arguments serve only to name the failing case in the messages.
  for (const auto& args : cases) {
    auto r = RunProcess(kCli, args);
    std::string joined;
    for (const auto& a : args)
      joined += a + " ";
    EXPECT_EQ(r.status, 2) << joined;
    // Counting newlines checks that the error is a single line, whatever its wording.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << joined << r.err;
    EXPECT_TRUE(r.out.empty()) << joined;
  }
}

// The version line is compared exactly; help need only mention each option somewhere in its
// output.
TEST(CliUsage, VersionAndHelp) {
  auto version = RunProcess(kCli, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quelvane-cli 1.0\n");
  auto help = RunProcess(kCli, {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option :
       {"--ext",      "--preset",  "--skip-size",      "--size",         "--unit",      "--name",
        "--keywords", "--format",  "--output",         "--quiet",        "--dupes",     "--threads",
        "--copy-to",  "--move-to", "--delete-checked", "--delete-dupes", "--dry-run",   "--yes",
        "--export",   "--version", "--keep",           "--keep-in",      "--only-dupes"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

// "-o -" is standard output, as "-" is for other tools: no file of that name appears.
TEST_F(CliFindTest, OutputDashIsStandardOutput) {
  Write("a.mp3", "abc");
  const fs::path here = fs::current_path();
  fs::current_path(m_dir);
  auto dash = RunProcess(kCli, {"--ext", "mp3", "-q", "-o", "-", m_dir});
  auto plain = RunProcess(kCli, {"--ext", "mp3", "-q", m_dir});
  fs::current_path(here);
  ASSERT_EQ(dash.status, 0) << dash.err;
  EXPECT_FALSE(dash.out.empty());
  // Writing to "-" must give the same bytes as writing to standard output with no -o at all.
  EXPECT_EQ(dash.out, plain.out);
  EXPECT_FALSE(fs::exists(m_dir + "/-"));
}

TEST_F(CliFindTest, RefusedFindExitsTwo) {
  // A search folder that does not exist is refused with status 2 and one fixed message, not
  // treated as an empty result.
  auto r = RunProcess(kCli, {"--ext", "mp4", m_dir + "/missing"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "查找目录不存在！\n");
  EXPECT_TRUE(r.out.empty());
}

// Of the entries made, exactly six are listed: not.txt fails the extension, and the symbolic
// links, the FIFO and anything reached through sub/loop are left out. Hidden files, the upper-case
// extension and the name with bytes that are not UTF-8 all count.
TEST_F(CliFindTest, FixtureTreeListsExactlyTheRegularFiles) {
  Write("song.mp3", "abc");
  Write("SONG2.MP3", "");
  Write(".hidden.mp3", "h");
  Write("sub/deep/x.mp3", std::string(1536, 'x'));
  Write("sub/not.txt", "t");
  Write(std::string("bad\xff\xfe.mp3"), "b");
  Write("tab\tname.mp3", "t");
  // A loop back to the search root; following it would list the same files again and again.
  fs::create_directory_symlink(m_dir, m_dir + "/sub/loop");
  fs::create_symlink(m_dir + "/song.mp3", m_dir + "/link.mp3");
  // A FIFO with a matching extension, which must not be listed.
  ASSERT_EQ(mkfifo((m_dir + "/pipe.mp3").c_str(), 0600), 0);

  auto r = RunProcess(kCli, {"--ext", "mp3", "--quiet", m_dir});
  ASSERT_EQ(r.status, 0) << r.err;
  // The summary on standard error carries the same count, 6.
  EXPECT_EQ(r.err, "查找完成，共找到6项文件。\n");
  std::vector<std::string> lines;
  std::stringstream ss(r.out);
  for (std::string line; std::getline(ss, line);)
    lines.push_back(line);
  // One title line plus six rows.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "序号\t名称\t路径\t大小\t创建时间\t修改时间\t是否存在重复\tmd5");
  // Splits one row on tabs; a column past the end yields "", so a short row fails the comparison
  // instead of reading out of range.
  auto cell = [&](int line, int column) {
    std::vector<std::string> cells;
    std::stringstream ls(lines[line]);
    for (std::string c; std::getline(ls, c, '\t');)
      cells.push_back(c);
    return column < static_cast<int>(cells.size()) ? cells[column] : std::string();
  };
  // Byte order of names within a directory, files before subdirectories.
  const std::string names[] = {".hidden.mp3", "SONG2.MP3",      std::string("bad\xff\xfe.mp3"),
                               "song.mp3",    "tab\\tname.mp3", "x.mp3"};
  // Rows follow the byte order '.'=0x2E < 'S'=0x53 < 'b'=0x62 < 's'=0x73 < 't'=0x74, with x.mp3
  // from sub/deep last. The tab in a name appears as a backslash and 't'.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(cell(i + 1, 0), std::to_string(i + 1));
    EXPECT_EQ(cell(i + 1, 1), names[i]);
  }
  EXPECT_EQ(cell(6, 2), m_dir + "/sub/deep/x.mp3");
  // 1536 bytes / 1024 = 1.5, shown with two decimals and the unit.
  EXPECT_EQ(cell(6, 3), "1.50 KB");
  // Row 2 is the empty SONG2.MP3; a zero size is shown as "0" with no unit.
  EXPECT_EQ(cell(2, 3), "0");
  // Row 4 is song.mp3; its modification time has the fixed 19-character form.
  EXPECT_EQ(cell(4, 5).size(), 19u);  // yyyy-MM-dd HH:mm:ss
}

// A control byte in a name reaches neither the list nor the messages as itself: an escape
// sequence in a file name cannot drive the terminal.
TEST_F(CliFindTest, ControlBytesInNamesAreEscaped) {
  // ESC, BEL and DEL within one name, which must come out as \x escapes with lower-case hex.
  const std::string odd =
      "red\x1b[31m\x07"
      "bell\x7f.mp3";
  Write(odd, "x");
  auto r = RunProcess(kCli, {"--ext", "mp3", "--quiet", m_dir});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\tred\\x1b[31m\\x07bell\\x7f.mp3\t"), std::string::npos) << r.out;
  // A failure message naming such a path: a list file in a missing folder of that name.
  const std::string where = m_dir + "/no\x1b]0;title\x07/list.tsv";
  auto failed = RunProcess(kCli, {"--ext", "mp3", "--quiet", "-o", where, m_dir});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("无法写入" + m_dir + "/no\\x1b]0;title\\x07/list.tsv："),
            std::string::npos)
      << failed.err;
  // Every byte of all four outputs must be a tab, a newline or at least 0x20 and not 0x7F; bytes
  // from 0x80 up pass, so UTF-8 text is allowed.
  for (const std::string* text : {&r.out, &r.err, &failed.out, &failed.err}) {
    for (char c : *text) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE((byte >= 0x20 && byte != 0x7F) || c == '\t' || c == '\n') << int(byte);
    }
  }
}

// The tsv list says, cell for cell, what the JSON list says: thousands of rows (more than the
// list writes in one go), bytes to escape at every place within an eight-byte word of a name,
// and, for a duplicate search, rows in an order other than the one the walk found them in.
TEST_F(CliFindTest, TsvCellsAreTheJsonCellsEscaped) {
  // The odd pieces cover the escaped bytes, other control bytes, a byte that is not UTF-8, a
  // three-byte UTF-8 character, nothing and a space.
  const std::vector<std::string> odd = {"\\", "\t", "\r", "\n", "\x01", "\x1b", "\x1f",
                                        "\x7f", "\xff", "\xe4\xb8\xad", "", " "};
  // The run of i % 17 'a's moves the odd piece through offsets 0 to 16. Size and seed repeat every
  // 700, so i = 5, 705, 1405 and 2105 form one group of four, giving 700 groups.
  for (int i = 0; i < 2800; ++i) {
    const std::string name = std::string(static_cast<size_t>(i % 17), 'a') + odd[i % odd.size()] +
                             "_" + std::to_string(i) + ".bin";
    // Files i, i + 700, i + 1400 and i + 2100 hold the same bytes.
    Write("d" + std::to_string(i % 40) + "/" + name, Content(40 + i % 700, i % 700));
  }
  const std::string tsv = m_dir + "/list.tsv", json = m_dir + "/list.json";
  // The script undoes the tsv escaping (\\, \t, \r, \n, \xHH) and compares each cell with the JSON
  // value, re-encoded with surrogateescape so that bytes which are not UTF-8 come back as they
  // were. It expects a title line and a final newline (len(rows) + 2 pieces) and prints the row
  // count and the rows marked as duplicates.
  const std::string script =
      "import json,sys\n"
      "def unescape(cell):\n"
      "  out=bytearray(); i=0\n"
      "  while i<len(cell):\n"
      "    c=cell[i]\n"
      "    if c!=0x5c: out.append(c); i+=1; continue\n"
      "    e=cell[i+1:i+2]\n"
      "    if e==b'x': out.append(int(cell[i+2:i+4],16)); i+=4; continue\n"
      "    out+={b'\\\\':b'\\\\',b't':b'\\t',b'r':b'\\r',b'n':b'\\n'}[e]; i+=2\n"
      "  return bytes(out)\n"
      "lines=open(sys.argv[1],'rb').read().split(b'\\n')\n"
      "assert lines[-1]==b''\n"
      "rows=json.load(open(sys.argv[2],encoding='utf-8'))['rows']\n"
      "keys=['seq','name','path','size','created','modified','dup_state','md5']\n"
      "assert lines[0]=='\\t'.join(['序号','名称','路径','大小','创建时间','修改时间','是否存在重复',"
      "'md5']).encode('utf-8')\n"
      "assert len(lines)==len(rows)+2, (len(lines),len(rows))\n"
      "for line,row in zip(lines[1:],rows):\n"
      "  cells=[unescape(c) for c in line.split(b'\\t')]\n"
      "  want=[row[k].encode('utf-8','surrogateescape') for k in keys]\n"
      "  assert cells==want, (cells,want)\n"
      "  assert all(b>=0x20 and b!=0x7f for c in line.split(b'\\t') for b in c), line\n"
      "print(len(rows), sum(1 for r in rows if r['dup_state'].startswith('重复')))\n";
  std::ofstream(m_dir + "/check.py") << script;
  for (bool dupes : {false, true}) {
    SCOPED_TRACE(dupes);
    std::vector<std::string> common = {"-e", "bin", "-q"};
    if (dupes) common.insert(common.end(), {"-d", "--no-cache"});
    std::vector<std::string> as_tsv = common, as_json = common;
    as_tsv.insert(as_tsv.end(), {"-o", tsv, m_dir});
    as_json.insert(as_json.end(), {"-f", "json", "-o", json, m_dir});
    const ProcessResult t = RunProcess(kCli, as_tsv), j = RunProcess(kCli, as_json);
    ASSERT_EQ(t.status, 0) << t.err;
    ASSERT_EQ(j.status, 0) << j.err;
    // 1 << 18 is 262144 bytes, so the tsv list has to be large.
    EXPECT_GT(ReadFile(tsv).size(), size_t{1} << 18);
    const ProcessResult py = RunProcess("/usr/bin/python3", {m_dir + "/check.py", tsv, json});
    EXPECT_EQ(py.status, 0) << py.err;
    // In a duplicate search every file is in a group of four, so all 2800 rows are marked;
    // otherwise none are.
    EXPECT_EQ(py.out, dupes ? "2800 2800\n" : "2800 0\n");
  }
}

// The 0xE9 byte is not valid UTF-8, so JSON can only keep it as a surrogate escape. The script
// also fixes the key order, a numeric "bytes" beside the "5 B" text, and seq as a string.
TEST_F(CliFindTest, JsonKeepsExactBytesThroughSurrogateEscapes) {
  const std::string odd = std::string("caf\xe9 \"q\" \\ 中.mp4");
  Write(odd, "12345");
  std::string out = m_dir + "/list.json";
  auto r = RunProcess(kCli, {"-e", "mp4", "-q", "-f", "json", "-o", out, m_dir});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string script =
      "import json,sys\n"
      "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
      "row=d['rows'][0]\n"
      "assert "
      "list(row)==['seq','name','path','size','bytes','created','modified','dup_state','md5']\n"
      "assert row['bytes']==5 and row['size']=='5 B' and row['seq']=='1'\n"
      "sys.stdout.buffer.write(row['name'].encode('utf-8','surrogateescape'))\n"
      "assert d['summary']=='查找完成，共找到1项文件。'\n";
  std::ofstream(m_dir + "/check.py") << script;
  auto py = RunProcess("/usr/bin/python3", {m_dir + "/check.py", out});
  EXPECT_EQ(py.status, 0) << py.err;
  // The decoded name must equal the original bytes exactly.
  EXPECT_EQ(py.out, odd);
}

// Against 1 KB = 1024 bytes: gt drops the 2000-byte file, eq drops the 1024-byte one, and lt drops
// both the 1000-byte and 1-byte files. Names sort by bytes, so the UTF-8 name, whose first byte is
// 0xE9, comes last.
TEST_F(CliFindTest, FiltersFromOptions) {
  Write("small.mp4", std::string(1000, 'a'));
  Write("exact.mp4", std::string(1024, 'a'));
  Write("big.mp4", std::string(2000, 'a'));
  Write("预览视频.mp4", "p");
  Write("clip.avi", "v");
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // names, in list order, joined by ","
  } cases[] = {
      {{"--ext", "mp4", "--skip-size", "gt", "--size", "1", "--unit", "KB"},
       "exact.mp4,small.mp4,预览视频.mp4"},
      {{"--ext", "mp4", "--skip-size", "eq", "--size", "1", "--unit", "KB"},
       "big.mp4,small.mp4,预览视频.mp4"},
      {{"--ext", "mp4", "--skip-size", "lt", "--size", "1", "--unit", "KB"}, "big.mp4,exact.mp4"},
      {{"--ext", "mp4", "--name", "skip", "--keywords", "预览视频,样片"},
       "big.mp4,exact.mp4,small.mp4"},
      {{"--ext", "mp4", "--name", "include", "--keywords", "预览"}, "预览视频.mp4"},
      {{"--preset", "video"}, "big.mp4,clip.avi,exact.mp4,small.mp4,预览视频.mp4"},
      {{"--preset", "mp3", "--ext", "AVI"}, "clip.avi"},
      {{"--ext", "mp4, .AVI"}, "big.mp4,clip.avi,exact.mp4,small.mp4,预览视频.mp4"},
  };
  // The first getline skips the title line, and the name is the text between the first and second
  // tabs.
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-q", m_dir});
    auto r = RunProcess(kCli, args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::stringstream ss(r.out);
    std::string line, names;
    std::getline(ss, line);
    while (std::getline(ss, line)) {
      size_t a = line.find('\t'), b = line.find('\t', a + 1);
      names += (names.empty() ? "" : ",") + line.substr(a + 1, b - a - 1);
    }
    EXPECT_EQ(names, c.expected) << c.args[0] << " " << c.args.back();
  }
}

}  // namespace
}  // namespace quelvane
