#pragma once
// Which commands may start while another one runs. Two commands on the same files at once can
// only do harm: while a find (with its duplicate pass) runs, the file commands wait; while a
// file command runs, the find and the other file commands wait.

#include "view/view.h"

namespace quelvane {

// The row menu's delete entry, addressed like a button.
inline const std::string kDeleteFileMenuEntry = "删除文件";
// The button that ticks the files a keep rule lets go.
inline const std::string kTickByRuleButton = "按规则勾选";

// The buttons and the menu entry that act on listed files or their ticks.
void SetFileCommandsEnabled(View& view, bool enabled);

// Everything that starts work on the list: the find and the file commands.
void SetListCommandsEnabled(View& view, bool enabled);

}  // namespace quelvane
