#pragma once
// Which commands may start while another one runs. Two commands on the same files at once can
// only do harm: while a find (with its duplicate pass) runs, the file commands wait; while a
// file command runs, the find and the other file commands wait.

#include "view/view.h"

namespace quelvane {

// The buttons and the menu entry that act on listed files or their ticks.
void SetFileCommandsEnabled(View& view, bool enabled);

// Everything that starts work on the list: the find and the file commands.
void SetListCommandsEnabled(View& view, bool enabled);

}  // namespace quelvane
