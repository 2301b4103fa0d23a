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
  std::function<void(View&)> browse;
  const std::string& box;
  const std::string& title;
};

const Picker kPickers[] = {
    {"search", BrowseSearchDir, kSearchDirEdit, kSearchDirPickerTitle},
    {"target", BrowseTargetDir, kTargetDirEdit, kTargetDirPickerTitle},
};

TEST(FolderPickers, TitlesEndInAnAsciiColon) {
  EXPECT_EQ(kSearchDirPickerTitle, "请选择要搜索的文件夹:");
  EXPECT_EQ(kTargetDirPickerTitle, "请添加目标目录:");
}

TEST(FolderPickers, StartFolderAnswerAndBoxText) {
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
    std::string before;                 // the box's text when the picker opens
    std::optional<std::string> answer;  // the picker's answer; nullopt: cancelled
    std::string start;                  // where the picker opens; empty: its own choice
    std::string after;                  // the box's text afterwards
  } cases[] = {
      {"picked replaces the text", folder, blanks, folder, blanks},
      {"blanks kept", "", blanks, "", blanks},
      {"bytes that are not UTF-8 kept", folder, not_utf8, folder, not_utf8},
      {"cancel keeps a typed text", "D:\\我的 文件", std::nullopt, "", "D:\\我的 文件"},
      {"cancel keeps a folder", folder, std::nullopt, folder, folder},
      {"empty answer counts as cancel", folder, std::string(), folder, folder},
      {"a file in the box is no start", file, folder, "", folder},
      {"a missing folder is no start", dir / "gone", folder, "", folder},
      {"start with blanks and odd bytes", not_utf8, blanks, not_utf8, blanks},
  };
  for (const Picker& picker : kPickers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(picker.label) + ": " + c.name);
      RecordingView view;
      view.edits[picker.box] = c.before;
      view.folder_answers.push_back(c.answer);
      picker.browse(view);
      const std::string asked =
          "pick-folder|" + picker.title + (c.start.empty() ? "" : "|" + c.start);
      EXPECT_EQ(view.LinesStartingWith("pick-folder"), std::vector<std::string>{asked});
      EXPECT_EQ(view.edits[picker.box], c.after);
      // Only the box beside the button changes, and a cancel writes nothing at all.
      EXPECT_EQ(view.edits.size(), 1u);
      EXPECT_EQ(view.LinesStartingWith("edit|").size(), c.after == c.before ? 0u : 1u);
      EXPECT_TRUE(view.Messages().empty());
    }
  }
}

TEST(FolderPickers, OpenFolderOpensTheBoxTextAsItIs) {
  struct Case {
    std::function<void(View&)> open;
    const std::string& box;
    std::string text;
    std::vector<std::string> opened;
  } cases[] = {
      {OpenSearchDir, kSearchDirEdit, "/home/user/照片 ", {"open|/home/user/照片 "}},
      {OpenTargetDir, kTargetDirEdit, "/data/\xff\xfe", {"open|/data/\xff\xfe"}},
      // A missing folder goes to the desktop all the same; it decides what to say.
      {OpenTargetDir, kTargetDirEdit, "/no/such/folder", {"open|/no/such/folder"}},
      {OpenSearchDir, kSearchDirEdit, "", {}},
      {OpenTargetDir, kTargetDirEdit, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box + " '" + c.text + "'");
    RecordingView view;
    view.edits[c.box] = c.text;
    view.edits[c.box == kSearchDirEdit ? kTargetDirEdit : kSearchDirEdit] = "/the/other/box";
    c.open(view);
    EXPECT_EQ(view.log, c.opened);
  }
}

}  // namespace
}  // namespace quelvane
