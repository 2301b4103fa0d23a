/*
 * Tests the settings file dataconfig.ini at two levels: the IniFile rules for parsing, reading,
 * removing and serializing, then the calls that load and save directories, fill a SettingsForm and
 * FilterSettings from the file, and apply a form back to it. The fixture moves each test into a
 * fresh temporary directory, so the settings calls, which work on dataconfig.ini in the current
 * directory, start with no file. FileText and WriteFile read and seed that file byte for byte.
 * Written entries are expected as "[section]\r\nkey=value\r\n" pairs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/file_replace.h"
#include "platform/ini_file.h"
#include "search/settings_file.h"
#include "search/settings_form.h"
#include "view/recording_view.h"

namespace quelvane {
namespace {

namespace fs = std::filesystem;

// Runs each test inside a fresh current directory.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the buffer must be a writable array, and afterwards
    // it holds the created path.
    char tmpl[] = "/tmp/quelvane-settings-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    // The old directory is saved before switching so TearDown can return to it.
    m_old = fs::current_path();
    fs::current_path(m_dir);
  }
  void TearDown() override {
    // Leave the directory first, so the process is not left inside a folder that remove_all
    // deletes.
    fs::current_path(m_old);
    fs::remove_all(m_dir);
  }
  std::string FileText() {
    std::string bytes;
    // Uses the absolute path, so it works whatever the current directory is.
    ReadWholeFile(m_dir + "/dataconfig.ini", bytes);
    return bytes;
  }
  void WriteFile(const std::string& bytes) {
    // Binary mode keeps "\r\n" and bare "\n" exactly as given, which the parsing cases depend on;
    // the temporary stream closes at the end of the statement.
    std::ofstream(m_dir + "/dataconfig.ini", std::ios::binary) << bytes;
  }
  std::string m_dir;
  fs::path m_old;
};

TEST(IniFile, ReadRules) {
  // The input starts with a UTF-8 byte order mark, mixes \r\n and \n endings, repeats key k and
  // section a, has a line without '=', and has a section name with blanks around it.
  IniFile ini = IniFile::Parse(
      "\xEF\xBB\xBF[a]\nk=  v  \r\nk=second\n junk line\n[ b ]\r\n key =\"q\"\n[a]\nz=1\n");
  // The first k wins, and the \r before \n is not part of the value.
  EXPECT_EQ(ini.Read("a", "k"), "  v  ");    // values exactly as written
  EXPECT_EQ(ini.Read("b", "key"), "\"q\"");  // names compared without end blanks
  // z sits in the second [a], which Read never reaches.
  EXPECT_EQ(ini.Read("a", "z"), "");         // first matching section only
  EXPECT_EQ(ini.Read("missing", "k"), "");
  EXPECT_EQ(ini.Read("a", "missing"), "");
}

// Remove takes the key from every section of that name, and only that key.
TEST(IniFile, RemoveTakesEveryMatchingKey) {
  // "[ a ]" matches "a" after trimming, so its " k =4" goes too, while k in [b] stays.
  IniFile ini = IniFile::Parse("[a]\nk=1\nj=2\n[b]\nk=3\n[ a ]\n k =4\n");
  EXPECT_TRUE(ini.Remove("a", "k"));
  // The second call finds nothing left and returns false.
  EXPECT_FALSE(ini.Remove("a", "k"));
  // Every line is written back with \r\n, and section headers stay even when empty, as [ a ] does
  // here.
  EXPECT_EQ(ini.Serialize(), "[a]\r\nj=2\r\n[b]\r\nk=3\r\n[ a ]\r\n");
}

TEST(IniFile, HostileInputIsHarmless) {
  std::string junk;
  // 7919 is odd, so (i * 7919) & 0xFF runs through all 256 byte values in every 256 steps.
  for (int i = 0; i < 4096; ++i)
    junk.push_back(static_cast<char>((i * 7919) & 0xFF));
  // Only has to finish without crashing; the result is not checked.
  IniFile::Parse(junk).Serialize();
  std::string big = "[s]\nk=" + std::string(1 << 20, 'x') + "\n";
  // A 1 MiB value is cut to exactly kIniValueLimit bytes.
  EXPECT_EQ(IniFile::Parse(big).Read("s", "k").size(), kIniValueLimit);
  // A cut never splits a character: 3-byte characters, 10239 = 3 * 3413.
  std::string wide = "[s]\nk=a";
  // The leading 'a' puts character starts one byte past multiples of three. At a 10239-byte cut,
  // 'a' plus 3412 whole characters is 10237 bytes, and the two bytes of the next character that
  // would fit are dropped.
  for (int i = 0; i < 5000; ++i)
    wide += "中";
  EXPECT_EQ(IniFile::Parse(wide).Read("s", "k").size(), 1 + 3 * 3412u);
  // Bytes that are not valid UTF-8 pass through unchanged, and a trailing unclosed "[" does not
  // disturb the section before it.
  EXPECT_EQ(IniFile::Parse("[s]\nk=\xFF\xFE\n[").Read("s", "k"), "\xFF\xFE");
  // Empty section and key names, stray brackets and lines made only of '=' must not produce a
  // value.
  EXPECT_EQ(IniFile::Parse("[\n=\n[]]\n==\n").Read("", ""), "");
}

TEST_F(SettingsFileTest, NameWithTrailingBlankIsWrittenExactlyAndFoundWithout) {
  // Both the section name and the key end in a blank.
  WriteSetting("全局_单选名称项 ", "全局_单选名称项 ", "2");
  EXPECT_EQ(FileText(), "[全局_单选名称项 ]\r\n全局_单选名称项 =2\r\n");
  // The lookup without the trailing blank still finds the entry, because names are compared after
  // trimming.
  EXPECT_EQ(ReadSetting("全局_单选名称项", "全局_单选名称项"), "2");
}

TEST_F(SettingsFileTest, DirectoriesFirstRunAndExit) {
  // With no file yet, both directories are empty.
  Directories dirs = LoadDirectories();
  EXPECT_EQ(dirs.search, "");
  EXPECT_EQ(dirs.target, "");
  WriteFile(
      "[文件后缀]\r\n文件后缀=mp4\r\n[保存目录]\r\n保存目录=/out\r\n[载入目录]\n载入目录=/in\n");
  dirs = LoadDirectories();
  EXPECT_EQ(dirs.search, "/in");
  EXPECT_EQ(dirs.target, "/out");
  // The save rewrites the whole file: the extension section is dropped, search comes before
  // target, and an empty target is still written with an empty value.
  SaveDirectoriesAtExit({"/in/中文", ""});
  EXPECT_EQ(FileText(), "[载入目录]\r\n载入目录=/in/中文\r\n[保存目录]\r\n保存目录=\r\n");
}

TEST_F(SettingsFileTest, RewriteKeepsModeAndFailureKeepsOldFile) {
  WriteFile("[载入目录]\r\n载入目录=/keep\r\n");
  // A mode other than the default is set so the check below can show that the rewrite keeps it.
  ASSERT_EQ(chmod((m_dir + "/dataconfig.ini").c_str(), 0600), 0);
  SaveDirectoriesAtExit({"/new", "/t"});
  struct stat st {};
  ASSERT_EQ(stat((m_dir + "/dataconfig.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A folder, a FIFO or a link to one is never replaced; the old content must survive and no
  // temp file remain.
  fs::create_directory(m_dir + "/sub");
  fs::create_directory(m_dir + "/sub/inner");
  ASSERT_EQ(::mkfifo((m_dir + "/fifo").c_str(), 0600), 0);
  fs::create_symlink(m_dir + "/fifo", m_dir + "/to-fifo");
  for (const char* name : {"/sub", "/fifo", "/to-fifo"}) {
    // Each of the three non-regular paths is refused with NotRegular.
    EXPECT_EQ(ReplaceFileContents(m_dir + name, "x").reason, FailureReason::NotRegular) << name;
  }
  // The FIFO and the link are still what they were, not turned into regular files.
  EXPECT_TRUE(fs::is_fifo(m_dir + "/fifo"));
  EXPECT_TRUE(fs::is_symlink(m_dir + "/to-fifo"));
  int entries = 0;
  for (auto& e : fs::directory_iterator(m_dir))
    entries += (void(e), 1);
  // Exactly four entries means no temporary file was left by the earlier save or by the refused
  // replacements.
  EXPECT_EQ(entries, 4);  // dataconfig.ini, sub, fifo and to-fifo
  EXPECT_NE(FileText().find("/new"), std::string::npos);
}

TEST_F(SettingsFileTest, LoadOnEmptyFileResetsForm) {
  SettingsForm form;
  FilterSettings settings;
  // Set before loading to show that LoadSettingsForm leaves this field alone.
  settings.SizeComparison = "大于";
  // With no dataconfig.ini, the form and the settings receive their default texts.
  LoadSettingsForm(form, settings);
  EXPECT_EQ(form.文件类型, "请选择内容");
  EXPECT_EQ(settings.ExtensionList, "如需添加类型用,(半角逗号)隔开。");
  EXPECT_EQ(settings.SizeFilterMode, "不筛选");
  EXPECT_EQ(settings.SizeValue, 0);
  EXPECT_EQ(settings.SizeUnit, "请选择单位");
  EXPECT_EQ(settings.NameKeywords, "关键词用英文逗号隔开。如：预览视频,样片");
  EXPECT_EQ(settings.NameFilterMode, "不筛选");
  EXPECT_EQ(settings.SizeComparison, "大于");  // not taken from the form on opening
}

TEST_F(SettingsFileTest, LoadWithSomeEntriesDoesNotReset) {
  // Only three entries, with the trailing-blank names that ApplyFilterSettings writes.
  WriteFile(
      "[限制大小]\r\n限制大小=12.9MB\r\n[全局_单选名称项 ]\r\n全局_单选名称项 =2\r\n"
      "[全局_筛大小 ]\r\n全局_筛大小 =真\r\n");
  SettingsForm form;
  FilterSettings settings;
  LoadSettingsForm(form, settings);
  // Because some entries exist, fields missing from the file stay empty instead of taking
  // defaults.
  EXPECT_EQ(form.文件后缀, "");
  EXPECT_EQ(form.单位, "");
  // "12.9MB" gives 12: only the leading whole number is taken.
  EXPECT_EQ(settings.SizeValue, 12);
  EXPECT_EQ(settings.NameModeNumber, 2);
  EXPECT_TRUE(settings.SizeFilterFlag);
}

TEST_F(SettingsFileTest, ApplyChecksMessagesAndEntries) {
  // Each case sets the form fields and says whether Apply returns true, which message it shows,
  // and whether the settings and file get written.
  struct Case {
    std::string ext, size_on, cmp, value, unit;
    bool closes;
    std::string message;  // empty: none
    bool writes;
  } cases[] = {
      {"", "不筛选", "请选择", "填写整数", "请选择单位", false, "请选择或填写文件类型!", false},
      {"如需添加类型用,(半角逗号)隔开。", "筛选", "大于", "1", "KB", false, "请选择或填写文件类型!",
       false},
      {"mp4", "不筛选", "请选择", "填写整数", "请选择单位", true, "", true},
      {"mp4", "筛选", "请选择", "1", "KB", false,
       "您选择了筛选大小，但却未设置筛选大小参数，请选择下面参数！", true},
      {"mp4", "筛选", "大于", "填写整数", "KB", false, "请填写筛选大小！", true},
      {"mp4", "筛选", "大于", "5", "请选择单位", false, "请选择单位！", true},
      {"mp4", "筛选", "大于", "5", "GB", true, "", true},
  };
  for (const auto& c : cases) {
    // Each case starts from a file that holds only the search directory entry.
    fs::remove(m_dir + "/dataconfig.ini");
    WriteFile("[载入目录]\r\n载入目录=/in\r\n");
    SettingsForm form;
    form.文件后缀 = c.ext;
    form.是否筛选大小 = c.size_on;
    form.限制大小类型 = c.cmp;
    form.大小数值 = c.value;
    form.单位 = c.unit;
    form.是否限制名称 = "跳过以下关键词";
    form.显示相同 = true;
    FilterSettings settings;
    settings.ExtensionList = "old";
    RecordingView view;
    EXPECT_EQ(ApplyFilterSettings(form, settings, view), c.closes) << c.message;
    if (c.message.empty()) {
      EXPECT_TRUE(view.log.empty());
    } else {
      // A rejected or incomplete form produces exactly one message, logged with code 64 and the
      // shown title.
      EXPECT_EQ(view.log, std::vector<std::string>{"message|64|信息：|" + c.message});
    }
    if (!c.writes) {
      // When an extension is missing or only the placeholder text, both the settings and the file
      // are left untouched.
      EXPECT_EQ(settings.ExtensionList, "old");
      EXPECT_EQ(FileText(), "[载入目录]\r\n载入目录=/in\r\n");
      continue;
    }
    // In every other case the file is rewritten whole, even when a later check shows a message.
    // The search directory entry is not kept.
    EXPECT_EQ(settings.ExtensionList, c.ext);
    EXPECT_EQ(settings.SizeComparison, c.cmp);
    EXPECT_TRUE(settings.ShowDuplicates);
    // The name filter choice "跳过以下关键词" gives NameModeNumber 2.
    EXPECT_EQ(settings.NameModeNumber, 2);
    // The final entry holds 真 only when the size filter choice is 筛选.
    EXPECT_EQ(
        FileText(),
        "[文件后缀]\r\n文件后缀=" + c.ext +
            "\r\n[选择类型]\r\n选择类型=请选择文件类型\r\n"
            "[限制类型]\r\n限制类型=" +
            c.cmp + "\r\n[限制大小]\r\n限制大小=" + c.value +
            "\r\n[限制单位]\r\n限制单位=" + c.unit +
            "\r\n[限制名称]\r\n限制名称="
            "多个关键词用英文逗号隔开。如：预览视频,样片\r\n[筛大小]\r\n是否=" +
            c.size_on +
            "\r\n[筛名称]\r\n是否=跳过以下关键词\r\n[全局_单选名称项 ]\r\n全局_单选名称项 =2\r\n"
            "[全局_筛大小 ]\r\n全局_筛大小 =" +
            (c.size_on == "筛选" ? "真" : "假") + "\r\n");
  }
}

TEST_F(SettingsFileTest, NameModeKeptWhenNotChosen) {
  SettingsForm form;
  // Only an extension is set, and no name mode is chosen.
  form.文件后缀 = "mp3";
  FilterSettings settings;
  settings.NameModeNumber = 1;
  RecordingView view;
  EXPECT_TRUE(ApplyFilterSettings(form, settings, view));
  // The earlier NameModeNumber 1 is kept and also written to the file.
  EXPECT_EQ(settings.NameModeNumber, 1);
  EXPECT_EQ(ReadSetting("全局_单选名称项", "全局_单选名称项"), "1");
  // Picking a comparison and a unit updates the settings but does not switch size filtering on.
  SelectSizeComparison(form, settings, "大于");
  SelectSizeUnit(form, settings, "MB");
  EXPECT_EQ(settings.SizeComparison, "大于");
  EXPECT_EQ(settings.SizeUnit, "MB");
  EXPECT_EQ(settings.SizeFilterMode, "不筛选");
}

}  // namespace
}  // namespace quelvane
