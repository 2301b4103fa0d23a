#pragma once
// The two directory boxes' commands: "浏览" asks for a folder with a folder picker, "打开文件夹"
// opens a folder in the file manager. The front end says what its box holds and shows what
// comes back.

#include <optional>
#include <string>

#include "view/view.h"

namespace quelvane {

inline const std::string kSearchDirPickerTitle = "请选择要搜索的文件夹:";
inline const std::string kTargetDirPickerTitle = "请添加目标目录:";

// Each picker opens on `current` (what the box holds) when that is an existing folder, and
// answers the chosen folder's exact bytes (blanks included: " 照片 " is a name of its own).
// A cancelled picker, or one that answers an empty name, answers nothing: the box keeps what it
// holds, so nothing typed there is lost.
std::optional<std::string> BrowseSearchDir(View& view, const std::string& current);
std::optional<std::string> BrowseTargetDir(View& view, const std::string& current);

// Opens the folder a box names, as it stands; an empty one opens nothing and says nothing.
void OpenDirFolder(View& view, const std::string& folder);

}  // namespace quelvane
