/*
 * Forwards ShowMessage to ShowMessageBox, passing the owner widget so the box belongs to that
 * window.
 */
#include "app/dialog_view.h"

#include "app/message_box.h"

namespace quelvane {

Answer WidgetMessageView::ShowMessage(int flags, const std::string& text,
                                      const std::string& caption) {
  return ShowMessageBox(m_owner, flags, text, caption);
}

}  // namespace quelvane
