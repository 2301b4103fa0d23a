/*
 * Serves ResultList to a QTableView without copying rows, turning the list's observer callbacks
 * into batched model signals. Appends are told to the view at once through beginInsertRows, while
 * cell and colour changes only widen a dirty record that Flush sends as one dataChanged, on a
 * zero-delay timer or when RedrawLocked lifts. m_shown_rows is the row count the view knows; Flush
 * clamps to the smaller of it and the list's count.
 */
#include "app/result_model.h"

#include <QApplication>
#include <QColor>
#include <QFontMetrics>
#include <QStyle>
#include <QTimer>

#include "app/app_text.h"

namespace quelvane {
namespace {

QColor FromColourRef(Colour c) {
  // Colour keeps red in the low byte, green next and blue above, so 0x0000FF becomes QColor(255,
  // 0, 0).
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

constexpr int kWidths[kColumnCount] = {25, 40, 140, 420, 70, 135, 135, 130, 20};

}  // namespace

// Any column outside 0 to kColumnCount - 1 gets width 0.
int ColumnWidth(int column) {
  return column >= 0 && column < kColumnCount ? kWidths[column] : 0;
}

Qt::Alignment ColumnAlignment(int column) {
  switch (column) {
    case ColSeq:
    case ColSize:
    case ColCreated:
    case ColModified:
    case ColDupState:
      return Qt::AlignCenter;
    default:
      return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

int SequenceColumnWidth(const QFont& font, int rows) {
  // The view keeps this much room beside a cell's text on each side.
  const int margin = QApplication::style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
  // The digit count of the largest number decides: once the advance of "100000" plus both margins
  // and 4 spare pixels exceeds the column's own width, the column widens.
  const int needed = QFontMetrics(font).horizontalAdvance(QString::number(rows)) + 2 * margin + 4;
  return std::max(ColumnWidth(ColSeq), needed);
}

void ResultDelegate::initStyleOption(QStyleOptionViewItem* option,
                                     const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  const QVariant colour = index.data(Qt::ForegroundRole);
  if (colour.isValid()) {
    // A selected cell paints its text with HighlightedText; swapping in the cell's own foreground
    // keeps its colour under selection, and cells with no foreground keep the style's default.
    option->palette.setBrush(QPalette::HighlightedText, colour.value<QColor>());
  }
}

ResultModel::ResultModel(ResultList& list, QObject* parent)
    : QAbstractTableModel(parent), m_list(list), m_shown_rows(list.RowCount()) {
  m_list.SetObserver(this);
}

ResultModel::~ResultModel() {
  // Detached here so the list stops calling into a destroyed model.
  m_list.SetObserver(nullptr);
}

int ResultModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_shown_rows;
}

int ResultModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant ResultModel::data(const QModelIndex& index, int role) const {
  const int row = index.row(), column = index.column();
  if (!index.isValid() || row >= m_list.RowCount()) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      if (column == ColCheck) return {};
      return ShowText(m_list.CellText(row, column));
    case Qt::CheckStateRole:
      if (column != ColCheck) return {};
      return m_list.IsRowChecked(row) ? Qt::Checked : Qt::Unchecked;
    case Qt::TextAlignmentRole:
      return static_cast<int>(ColumnAlignment(column));
    case Qt::ForegroundRole: {
      const CellColour colour = m_list.ColourOf(row, column);
      // Default colours return an empty variant so the view's palette draws them; only overrides
      // are sent.
      if (colour.text == kListTextColour) return {};
      return FromColourRef(colour.text);
    }
    case Qt::FontRole: {
      // Rows the list marks done are struck through; others keep the view's font.
      if (!m_list.IsRowDone(row)) return {};
      QFont struck = UiFont();
      struck.setStrikeOut(true);
      return struck;
    }
    case Qt::BackgroundRole: {
      const CellColour colour = m_list.ColourOf(row, column);
      if (colour.background == kListBackgroundColour) return {};
      return FromColourRef(colour.background);
    }
    default:
      return {};
  }
}

bool ResultModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.column() != ColCheck || role != Qt::CheckStateRole) return false;
  // While held, a click on the box is refused and the view keeps showing the list's state.
  if (m_held) return false;
  const bool checked = value.toInt() == Qt::Checked;
  m_list.SetRowChecked(index.row(), checked);
  // Flushing at once repaints the ticked box in this event instead of waiting for the timer.
  Flush();
  return true;
}

QVariant ResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) return ShowText(ResultList::ColumnTitle(section));
  if (role == Qt::TextAlignmentRole) return static_cast<int>(ColumnAlignment(section));
  return {};
}

Qt::ItemFlags ResultModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == ColCheck) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

void ResultModel::RowsAppended(int first, int count) {
  (void)first;
  // Pending cell changes refer to rows the view already has; send them before it grows.
  Flush();
  const int target = m_list.RowCount();
  // The insert runs up to the list's count, not first plus count: with 10 rows shown and 50 in the
  // list, rows 10 to 49 go in one signal, and later calls for the same rows find nothing new.
  if (target <= m_shown_rows || count <= 0) return;
  beginInsertRows({}, m_shown_rows, target - 1);
  m_shown_rows = target;
  endInsertRows();
}

void ResultModel::RowsCleared() {
  // The reset drops the pending dirty record, because every row it named is gone.
  beginResetModel();
  m_shown_rows = m_list.RowCount();
  m_dirty_first = m_dirty_last = -1;
  m_colours_dirty = false;
  endResetModel();
}

void ResultModel::RowsReordered() {
  Flush();
  // The rows stay in place and only their contents move, so the view simply rereads each row
  // between the two signals.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  emit Reordered();
}

void ResultModel::CellsChanged(int first_row, int last_row) {
  if (first_row > last_row) return;
  // Ranges merge into one span: changes at rows 3 to 4 and 90 to 91 send rows 3 to 91 in one
  // signal.
  if (m_dirty_first < 0) {
    m_dirty_first = first_row;
    m_dirty_last = last_row;
  } else {
    m_dirty_first = std::min(m_dirty_first, first_row);
    m_dirty_last = std::max(m_dirty_last, last_row);
  }
  ScheduleFlush();
}

void ResultModel::ColoursChanged() {
  m_colours_dirty = true;
  ScheduleFlush();
}

void ResultModel::RedrawLocked(bool locked) {
  m_locked = locked;
  if (!locked) Flush();
}

void ResultModel::ScheduleFlush() {
  // A queued flush already covers this change; while locked nothing is queued, and the unlock's
  // Flush sends it.
  if (m_flush_queued || m_locked) return;
  m_flush_queued = true;
  QTimer::singleShot(0, this, [this] { Flush(); });
}

void ResultModel::Flush() {
  m_flush_queued = false;
  const int rows = std::min(m_shown_rows, m_list.RowCount());
  // A colour change repaints every shown row, which covers any dirty range too.
  if (rows > 0 && m_colours_dirty) {
    emit dataChanged(index(0, 0), index(rows - 1, kColumnCount - 1));
  } else if (m_dirty_first >= 0 && m_dirty_first < rows) {
    emit dataChanged(index(m_dirty_first, 0),
                     index(std::min(m_dirty_last, rows - 1), kColumnCount - 1));
  }
  m_dirty_first = m_dirty_last = -1;
  m_colours_dirty = false;
}

}  // namespace quelvane
