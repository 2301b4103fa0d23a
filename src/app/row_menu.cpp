#include "app/row_menu.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QTableView>

#include "app/app_text.h"
#include "fileops/delete_commands.h"
#include "fileops/row_commands.h"
#include "results/result_list.h"
#include "view/view.h"

namespace quelvane {
namespace {

const QPoint kMenuOffset(3, 3);

}  // namespace

RowMenu::RowMenu(QTableView* table, ResultList& list, View& view, std::function<void()> delete_file)
    : QMenu(QStringLiteral("编辑菜单"), table), m_table(table), m_list(list), m_view(view) {
  setObjectName(QStringLiteral("编辑菜单"));
  setFont(UiFont());
  // The window's style sheets reach the menu and take its frame away; over white rows it needs
  // an edge of its own. A highlighted entry looks like a selected row.
  setStyleSheet(
      QStringLiteral("QMenu { background: white; border: 1px solid #a0a0a0; padding: 3px 0; }"
                     "QMenu::item { padding: 4px 28px 4px 22px; color: black; }"
                     "QMenu::item:selected { background: #cfe3f9; }"
                     "QMenu::item:disabled { color: #9a9a9a; }"
                     "QMenu::separator { height: 1px; background: #dcdcdc; margin: 3px 8px; }"));
  AddEntry(QStringLiteral("复制本行"), [this] { CopyCurrentRow(m_list, m_view); });
  AddEntry(QStringLiteral("复制文件名"), [this] { CopyCurrentName(m_list, m_view); });
  AddEntry(QStringLiteral("复制路径"), [this] { CopyCurrentPath(m_list, m_view); });
  if (!delete_file) delete_file = [this] { DeleteCurrentFile(m_list, m_view); };
  AddEntry(QStringLiteral("删除文件"), std::move(delete_file));
  addSeparator();
  AddEntry(QStringLiteral("打开所在文件夹"), [this] { OpenCurrentFolder(m_list, m_view); });

  m_table->viewport()->installEventFilter(this);
  connect(m_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid() && m_double_click_button == Qt::LeftButton) OpenCurrentFile(m_list, m_view);
  });
}

void RowMenu::AddEntry(const QString& text, std::function<void()> command) {
  QAction* action = addAction(text);
  action->setObjectName(text);
  connect(action, &QAction::triggered, this, std::move(command));
}

bool RowMenu::eventFilter(QObject* watched, QEvent* event) {
  const bool press = event->type() == QEvent::MouseButtonPress;
  if (watched != m_table->viewport() || (!press && event->type() != QEvent::MouseButtonDblClick))
    return QMenu::eventFilter(watched, event);
  auto* mouse = static_cast<QMouseEvent*>(event);
  // The list reports a double-click of any button; only the left one opens a file.
  if (!press) m_double_click_button = mouse->button();
  // A quick second right press arrives as a double-click: it opens the menu all the same.
  if (mouse->button() != Qt::RightButton) return false;
  SelectRowAt(mouse->position().toPoint());
  popup(mouse->globalPosition().toPoint() + kMenuOffset);
  return true;  // the menu handles the press; the list does not see it
}

void RowMenu::SelectRowAt(const QPoint& viewport_position) {
  const QModelIndex index = m_table->indexAt(viewport_position);
  if (!index.isValid()) return;
  m_table->selectionModel()->setCurrentIndex(
      m_table->model()->index(index.row(), 0),
      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // The window follows the selection into the list; set it here too, so the menu's commands
  // see the row even when it was selected already.
  m_list.SetSelectedRow(index.row());
}

}  // namespace quelvane
