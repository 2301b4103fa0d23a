#pragma once

#include <QMenu>

class QTableView;

namespace quelvane {

class ResultList;
class View;

// "编辑菜单", the list's row menu, and the list's double-click. A right press over the list opens
// the menu at once, 3 pixels right of and below the cursor; over a row it first selects that
// row, below the rows it leaves the selection as a left click there does. Each entry runs its
// row command on the current row. A double-click on a row opens its file; below the rows it
// does nothing. The entries are named by their texts, so a command can disable "删除文件" as
// it does a button.
class RowMenu : public QMenu {
  Q_OBJECT
 public:
  RowMenu(QTableView* table, ResultList& list, View& view);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void AddEntry(const QString& text, void (*command)(const ResultList&, View&));
  void SelectRowAt(const QPoint& viewport_position);

  QTableView* m_table;
  ResultList& m_list;
  View& m_view;
};

}  // namespace quelvane
