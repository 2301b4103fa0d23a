#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>

#include "results/result_list.h"

namespace quelvane {

// The list view's window onto ResultList. It copies nothing: data() converts the one cell
// asked for. It follows the list's notifications in batches, so a find that appends 100,000
// rows or a pass that rewrites every cell costs the view a handful of signals.
class ResultModel : public QAbstractTableModel, public ListObserver {
  Q_OBJECT
 public:
  explicit ResultModel(ResultList& list, QObject* parent = nullptr);
  ~ResultModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // ListObserver
  void RowsAppended(int first, int count) override;
  void RowsCleared() override;
  void RowsReordered() override;
  void CellsChanged(int first_row, int last_row) override;
  void ColoursChanged() override;
  void RedrawLocked(bool locked) override;

  // Sends what changed since the last flush. Runs by itself soon after a change.
  void Flush();

  // While held, a tick set through the view is refused (see View::SetListHeld).
  void SetHeld(bool held) { m_held = held; }
  bool Held() const { return m_held; }

 signals:
  // After a sort: the view puts its selection back on the core's selected row.
  void Reordered();

 private:
  void ScheduleFlush();

  ResultList& m_list;
  int m_shown_rows = 0;  // rows the view has been told about
  int m_dirty_first = -1, m_dirty_last = -1;
  bool m_colours_dirty = false;
  bool m_flush_queued = false;
  bool m_locked = false;
  bool m_held = false;
};

// Draws a selected cell in its own text colour: a red duplicate row stays red when selected.
class ResultDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// The width the sequence column needs to show `rows`, its largest number, whole; never less
// than its own width.
int SequenceColumnWidth(const QFont& font, int rows);

// Column widths and alignments of the list.
int ColumnWidth(int column);
Qt::Alignment ColumnAlignment(int column);

}  // namespace quelvane
