#pragma once

#include <string>

#include "view/view.h"

class QWidget;

namespace quelvane {

// A modal message box for `parent` with the icon and buttons of the command's flags
// (64: information, OK; 33: question, OK and Cancel; 49: warning, OK and Cancel).
// Closing the box any other way than with OK answers Cancel.
Answer ShowMessageBox(QWidget* parent, int flags, const std::string& text,
                      const std::string& caption);

}  // namespace quelvane
