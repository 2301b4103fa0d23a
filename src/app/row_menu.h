#pragma once

#include <QMenu>
#include <functional>

class QTableView;

namespace quelvane {

class ResultList;
class View;

// "编辑菜单", the list's row menu, and the list's double-click. A right press over the list opens
// the menu at once, 3 pixels right of and below the cursor; over a row it first selects that
// row, below the rows it leaves the selection as a left click there does. Each entry runs its
// row command on the current row; "删除文件" runs `delete_file` when one is given (the window
// runs it on a worker), else the command at once. A left double-click on a row opens its file;
// below the rows it does nothing. The entries are named by their texts, so a command can
// disable "删除文件" as it does a button.
class RowMenu : public QMenu {
  Q_OBJECT
 public:
  RowMenu(QTableView* table, ResultList& list, View& view, std::function<void()> delete_file = {});

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void AddEntry(const QString& text, std::function<void()> command);
  void SelectRowAt(const QPoint& viewport_position);

  QTableView* m_table;
  ResultList& m_list;
  View& m_view;
  Qt::MouseButton m_double_click_button = Qt::NoButton;
};

}  // namespace quelvane
