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

RowMenu::RowMenu(QTableView* table, ResultList& list, View& view)
    : QMenu(QStringLiteral("编辑菜单"), table), m_table(table), m_list(list), m_view(view) {
  setObjectName(QStringLiteral("编辑菜单"));
  setFont(UiFont());
  // The window's style sheets reach the menu and take its frame away; over white rows it needs
  // an edge of its own. A highlighted entry looks like a selected row.
  setStyleSheet(QStringLiteral(
      "QMenu { background: white; border: 1px solid #a0a0a0; padding: 3px 0; }"
      "QMenu::item { padding: 4px 28px 4px 22px; color: black; }"
      "QMenu::item:selected { background: #cfe3f9; }"
      "QMenu::item:disabled { color: #9a9a9a; }"
      "QMenu::separator { height: 1px; background: #dcdcdc; margin: 3px 8px; }"));
  AddEntry(QStringLiteral("复制本行"), CopyCurrentRow);
  AddEntry(QStringLiteral("复制文件名"), CopyCurrentName);
  AddEntry(QStringLiteral("复制路径"), CopyCurrentPath);
  AddEntry(QStringLiteral("删除文件"),
           [](const ResultList& rows, View& screen) { DeleteCurrentFile(rows, screen); });
  addSeparator();
  AddEntry(QStringLiteral("打开所在文件夹"), OpenCurrentFolder);

  m_table->viewport()->installEventFilter(this);
  connect(m_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) OpenCurrentFile(m_list, m_view);
  });
}

void RowMenu::AddEntry(const QString& text, void (*command)(const ResultList&, View&)) {
  QAction* action = addAction(text);
  action->setObjectName(text);
  connect(action, &QAction::triggered, this, [this, command] { command(m_list, m_view); });
}

bool RowMenu::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_table->viewport() || event->type() != QEvent::MouseButtonPress)
    return QMenu::eventFilter(watched, event);
  auto* press = static_cast<QMouseEvent*>(event);
  if (press->button() != Qt::RightButton) return false;
  SelectRowAt(press->position().toPoint());
  popup(press->globalPosition().toPoint() + kMenuOffset);
  return true;  // the menu handles the press; the list does not see it
}

void RowMenu::SelectRowAt(const QPoint& viewport_position) {
  const QModelIndex index = m_table->indexAt(viewport_position);
  if (!index.isValid()) return;
  m_table->selectionModel()->setCurrentIndex(
      m_table->model()->index(index.row(), 0),
      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // The window follows the current row into the list; set it here too, so the menu's commands
  // see the row even when it was already current.
  m_list.SetSelectedRow(index.row());
}

}  // namespace quelvane
