/*
 * Runs one modal message box for a View's ShowMessage call: the flags pick the icon and whether
 * Cancel is offered, and the answer comes from which button closed the box.
 */
#include "app/message_box.h"

#include <QMessageBox>
#include <QPushButton>

#include "app/app_text.h"

namespace quelvane {

Answer ShowMessageBox(QWidget* parent, int flags, const std::string& text,
                      const std::string& caption) {
  QMessageBox box(parent);
  box.setObjectName(QStringLiteral("消息框"));
  box.setWindowTitle(ShowText(caption));
  box.setText(KeepNumbersWithUnits(ShowText(text)));
  box.setFont(UiFont());
  // Only the question and warning flags offer Cancel; any other value gets the information icon
  // and a lone OK.
  const bool ask = flags == kMsgQuestion || flags == kMsgWarning;
  box.setIcon(flags == kMsgQuestion  ? QMessageBox::Question
              : flags == kMsgWarning ? QMessageBox::Warning
                                     : QMessageBox::Information);
  QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  QPushButton* cancel = nullptr;
  if (ask) cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  box.setDefaultButton(ok);
  // With no Cancel, Esc goes through OK, so an information box answers Ok however it is dismissed.
  box.setEscapeButton(cancel ? static_cast<QAbstractButton*>(cancel) : ok);
  box.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  box.exec();
  return box.clickedButton() == ok ? Answer::Ok : Answer::Cancel;
}

}  // namespace quelvane
