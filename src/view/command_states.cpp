#include "view/command_states.h"

namespace quelvane {

void SetFileCommandsEnabled(View& view, bool enabled) {
  for (const std::string* name : {&kMoveButton, &kCopyButton, &kExportButton, &kDeleteCheckedButton,
                                  &kDeleteDupesButton, &kDeleteFileMenuEntry, &kTickByRuleButton}) {
    view.SetButtonEnabled(*name, enabled);
  }
}

void SetListCommandsEnabled(View& view, bool enabled) {
  view.SetButtonEnabled(kFindButton, enabled);
  SetFileCommandsEnabled(view, enabled);
}

}  // namespace quelvane
