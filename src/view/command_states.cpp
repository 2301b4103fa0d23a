/*
 * Turns groups of controls on or off together, so that a find and the file commands never work on
 * the list at the same time.
 */
#include "view/command_states.h"

namespace quelvane {

void SetFileCommandsEnabled(View& view, bool enabled) {
  for (Control control : {Control::MoveButton, Control::CopyButton, Control::ExportButton,
                          Control::DeleteCheckedButton, Control::DeleteDupesButton,
                          Control::DeleteFileEntry, Control::TickByRuleButton}) {
    view.SetEnabled(control, enabled);
  }
}

// The find button plus the seven file controls above.
void SetListCommandsEnabled(View& view, bool enabled) {
  view.SetEnabled(Control::FindButton, enabled);
  SetFileCommandsEnabled(view, enabled);
}

}  // namespace quelvane
