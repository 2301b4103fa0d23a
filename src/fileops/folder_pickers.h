#pragma once
// The two directory boxes' commands: "浏览" fills a box from a folder picker, "打开文件夹"
// opens the folder a box names in the file manager.

#include <string>

#include "view/view.h"

namespace quelvane {

inline const std::string kSearchDirPickerTitle = "请选择要搜索的文件夹:";
inline const std::string kTargetDirPickerTitle = "请添加目标目录:";

// Each picker opens on the folder its box names when that is an existing folder, and sets the
// box to the chosen folder's exact bytes (blanks included: " 照片 " is a name of its own). A
// cancelled picker leaves the box as it was, so nothing typed there is lost.
void BrowseSearchDir(View& view);
void BrowseTargetDir(View& view);

// Open the folder the box names; an empty box opens nothing and says nothing.
void OpenSearchDir(View& view);
void OpenTargetDir(View& view);

}  // namespace quelvane
