// The "浏览" and "打开文件夹" commands of the two directory boxes, against real folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fileops/folder_pickers.h"
#include "view/recording_view.h"

#include "../support/fixture.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;

struct Picker {
  const char* label;
  std::function<std::optional<std::string>(View&, const std::string&)> browse;
  const std::string& title;
};

const Picker kPickers[] = {
    {"search", BrowseSearchDir, kSearchDirPickerTitle},
    {"target", BrowseTargetDir, kTargetDirPickerTitle},
};

TEST(FolderPickers, TitlesEndInAnAsciiColon) {
  EXPECT_EQ(kSearchDirPickerTitle, "请选择要搜索的文件夹:");
  EXPECT_EQ(kTargetDirPickerTitle, "请添加目标目录:");
}

TEST(FolderPickers, StartFolderAndAnswer) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string folder = dir / "照片";
  const std::string blanks = dir / " 照片 ";              // blanks belong to the name
  const std::string not_utf8 = dir / "\xb2\xe2\xca\xd4";  // GBK bytes, kept as they are
  const std::string file = dir / "清单.txt";
  for (const std::string& f : {folder, blanks, not_utf8})
    std::filesystem::create_directory(f);
  WriteFile(file, "x");

  struct Case {
    const char* name;
    std::string current;                // what the box holds when the picker opens
    std::optional<std::string> answer;  // the picker's answer; nullopt: cancelled
    std::string start;                  // where the picker opens; empty: its own choice
    std::optional<std::string> chosen;  // what the command gives the box; nullopt: nothing
  } cases[] = {
      {"picked folder comes back", folder, blanks, folder, blanks},
      {"blanks kept", "", blanks, "", blanks},
      {"bytes that are not UTF-8 kept", folder, not_utf8, folder, not_utf8},
      {"cancel leaves a typed text alone", "D:\\我的 文件", std::nullopt, "", std::nullopt},
      {"cancel leaves a folder alone", folder, std::nullopt, folder, std::nullopt},
      {"empty answer counts as cancel", folder, std::string(), folder, std::nullopt},
      {"a file in the box is no start", file, folder, "", folder},
      {"a missing folder is no start", dir / "gone", folder, "", folder},
      {"start with blanks and odd bytes", not_utf8, blanks, not_utf8, blanks},
  };
  for (const Picker& picker : kPickers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(picker.label) + ": " + c.name);
      RecordingView view;
      view.folder_answers.push_back(c.answer);
      EXPECT_EQ(picker.browse(view, c.current), c.chosen);
      // The picker is all the command shows: no message, nothing else on the screen.
      const std::string asked =
          "pick-folder|" + picker.title + (c.start.empty() ? "" : "|" + c.start);
      EXPECT_EQ(view.log, std::vector<std::string>{asked});
    }
  }
}

TEST(FolderPickers, OpenFolderOpensTheBoxTextAsItIs) {
  struct Case {
    std::string text;
    std::vector<std::string> opened;
  } cases[] = {
      {"/home/user/照片 ", {"open|/home/user/照片 "}},
      {"/data/\xff\xfe", {"open|/data/\xff\xfe"}},
      // A missing folder goes to the desktop all the same; it decides what to say.
      {"/no/such/folder", {"open|/no/such/folder"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    RecordingView view;
    OpenDirFolder(view, c.text);
    EXPECT_EQ(view.log, c.opened);
  }
}

}  // namespace
}  // namespace quelvane
