#include "results/result_list.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "platform/gb18030.h"
#include "platform/text.h"
#include "results/sort_keys.h"

namespace quelvane {
namespace {

const std::array<std::string, kColumnCount> kTitles = {
    "", "序号", "名称", "路径", "大小", "创建时间", "修改时间", "是否存在重复", "md5"};

// Bytes a row's text buffer gains beyond what a growing text needs (see StoreCell).
constexpr size_t kRoomToGrow = 64;

// The text of every state but Grouped, whose label carries its group's number.
std::string_view FixedStateText(DupKind kind) {
  switch (kind) {
    case DupKind::None:
      return kMarkNone;
    case DupKind::Candidate:
      return kMarkCandidate;
    case DupKind::Unidentified:
      return kMarkUnidentified;
    case DupKind::Unfinished:
      return kMarkUnfinished;
    case DupKind::Unmarked:
    case DupKind::Grouped:
      break;
  }
  return {};
}

}  // namespace

std::string DupStateText(DupState state) {
  if (state.kind == DupKind::Grouped)
    return kGroupLabelHead + ToDecimal(static_cast<int64_t>(state.group)) + kGroupLabelTail;
  return std::string(FixedStateText(state.kind));
}

const std::string& ResultList::ColumnTitle(int column) {
  static const std::string kEmpty;
  return column >= 0 && column < kColumnCount ? kTitles[column] : kEmpty;
}

ResultList::Row ResultList::MakeRow(RowId id, const std::array<std::string, kColumnCount>& cells) {
  Row row;
  row.id = id;
  size_t total = 0;
  for (int c = 1; c < kColumnCount; ++c)
    total += cells[c].size();
  row.text.reserve(total);
  row.own_dup_text = !cells[ColDupState].empty();
  row.ends[0] = 0;  // column 0 never holds text
  for (int c = 1; c < kColumnCount; ++c) {
    row.text += cells[c];
    row.ends[c] = static_cast<uint32_t>(row.text.size());
  }
  return row;
}

std::string_view ResultList::StateText(DupState state) const {
  if (state.kind != DupKind::Grouped) return FixedStateText(state.kind);
  return state.group < m_group_labels.size() ? std::string_view(m_group_labels[state.group])
                                             : std::string_view();
}

std::string_view ResultList::Cell(const Row& row, int column) const {
  if (column == ColDupState && !row.own_dup_text) return StateText(row.dup);
  uint32_t begin = column == 0 ? 0 : row.ends[column - 1];
  return std::string_view(row.text).substr(begin, row.ends[column] - begin);
}

int ResultList::AppendRow() {
  return AppendRow(RowData{});
}

int ResultList::AppendRow(RowData data) {
  Row row = MakeRow(m_next_id++, data.cells);
  row.facts = data.facts;
  m_rows.push_back(std::move(row));
  m_index_valid = false;
  if (m_observer) m_observer->RowsAppended(RowCount() - 1, 1);
  return RowCount() - 1;
}

void ResultList::AppendRows(std::vector<RowData> rows) {
  if (rows.empty()) return;
  int first = RowCount();
  // Room grows by doubling: reserving exactly what each batch needs would move every row
  // already in the list once per batch.
  const size_t needed = m_rows.size() + rows.size();
  if (needed > m_rows.capacity()) m_rows.reserve(std::max(needed, 2 * m_rows.capacity()));
  for (auto& data : rows) {
    Row row = MakeRow(m_next_id++, data.cells);
    row.facts = data.facts;
    m_rows.push_back(std::move(row));
  }
  m_index_valid = false;
  if (m_observer) m_observer->RowsAppended(first, static_cast<int>(rows.size()));
}

ResultList ResultList::RowsSnapshot() const {
  ResultList copy;
  copy.m_rows = m_rows;
  copy.m_group_labels = m_group_labels;
  copy.m_search_root = m_search_root;
  copy.m_next_id = m_next_id;
  copy.m_selected = m_selected;
  return copy;
}

void ResultList::ClearRows() {
  m_rows.clear();
  m_rows.shrink_to_fit();
  m_group_labels.clear();
  m_index.clear();
  m_flat_index.clear();
  m_flat_index.shrink_to_fit();
  m_index_valid = false;
  m_selected.reset();
  if (m_observer) m_observer->RowsCleared();
}

std::string_view ResultList::CellView(int row, int column) const {
  if (!ValidRow(row) || column < 0 || column >= kColumnCount) return {};
  return Cell(m_rows[row], column);
}

void ResultList::StoreCell(Row& r, int column, std::string_view text) {
  uint32_t begin = r.ends[column - 1];
  uint32_t end = r.ends[column];
  // A row's texts grow as a duplicate pass gives it a digest and renumbers it: room for that
  // at the first growth spares a copy of the row at each later step.
  const size_t grown = r.text.size() - (end - begin) + text.size();
  if (grown > r.text.capacity()) r.text.reserve(grown + kRoomToGrow);
  r.text.replace(begin, end - begin, text);
  int64_t delta = static_cast<int64_t>(text.size()) - static_cast<int64_t>(end - begin);
  for (int c = column; c < kColumnCount; ++c) {
    r.ends[c] = static_cast<uint32_t>(static_cast<int64_t>(r.ends[c]) + delta);
  }
}

void ResultList::SetCellText(int row, int column, std::string_view text) {
  // Column 0 carries only the check box.
  if (!ValidRow(row) || column <= 0 || column >= kColumnCount) return;
  Row& r = m_rows[row];
  if (Cell(r, column) == text) return;
  StoreCell(r, column, text);
  if (column == ColDupState) r.own_dup_text = true;
  if (m_observer) m_observer->CellsChanged(row, row);
}

bool ResultList::IsRowChecked(int row) const {
  return ValidRow(row) && m_rows[row].checked;
}

void ResultList::SetRowChecked(int row, bool checked) {
  if (!ValidRow(row) || m_rows[row].checked == checked) return;
  m_rows[row].checked = checked;
  if (m_observer) m_observer->CellsChanged(row, row);
}

void ResultList::MarkRowsDone(const std::vector<RowId>& ids) {
  int first = RowCount(), last = -1;
  for (RowId id : ids) {
    const std::optional<int> row = RowOf(id);
    if (!row || m_rows[*row].done) continue;
    m_rows[*row].done = true;
    first = std::min(first, *row);
    last = std::max(last, *row);
  }
  if (m_observer && last >= 0) m_observer->CellsChanged(first, last);
}

bool ResultList::IsRowDone(int row) const {
  return ValidRow(row) && m_rows[row].done;
}

void ResultList::SetAllChecked(bool checked) {
  if (m_rows.empty()) return;
  for (auto& r : m_rows)
    r.checked = checked;
  if (m_observer) m_observer->CellsChanged(0, RowCount() - 1);
}

std::vector<int> ResultList::SelectedRows() const {
  if (!m_selected) return {};
  auto row = RowOf(*m_selected);
  if (!row) return {};
  return {*row};
}

void ResultList::SetSelectedRow(std::optional<int> row) {
  if (row && ValidRow(*row)) {
    m_selected = m_rows[*row].id;
  } else {
    m_selected.reset();
  }
}

RowId ResultList::IdAt(int row) const {
  return ValidRow(row) ? m_rows[row].id : 0;
}

void ResultList::IndexIds() const {
  if (m_index_valid) return;
  m_index.clear();
  m_flat_index.clear();
  m_index_valid = true;
  if (m_rows.empty()) return;
  RowId low = m_rows.front().id, high = low;
  for (const Row& row : m_rows) {
    low = std::min(low, row.id);
    high = std::max(high, row.id);
  }
  // A list's ids are handed out in order and rows are never dropped one by one, so they are
  // nearly always one dense run: a plain array then finds a row in one step.
  if (high - low < 2 * m_rows.size() + 1024) {
    m_flat_base = low;
    m_flat_index.assign(static_cast<size_t>(high - low + 1), -1);
    for (int i = 0; i < RowCount(); ++i)
      m_flat_index[static_cast<size_t>(m_rows[i].id - low)] = i;
    return;
  }
  m_index.reserve(m_rows.size());
  for (int i = 0; i < RowCount(); ++i)
    m_index[m_rows[i].id] = i;
}

std::optional<int> ResultList::RowOf(RowId id) const {
  IndexIds();
  if (!m_flat_index.empty()) {
    if (id < m_flat_base || id - m_flat_base >= m_flat_index.size()) return std::nullopt;
    const int row = m_flat_index[static_cast<size_t>(id - m_flat_base)];
    if (row < 0) return std::nullopt;
    return row;
  }
  auto it = m_index.find(id);
  if (it == m_index.end()) return std::nullopt;
  return it->second;
}

FileFacts ResultList::FactsAt(int row) const {
  return ValidRow(row) ? m_rows[row].facts : FileFacts{};
}

void ResultList::SetFacts(int row, const FileFacts& facts) {
  if (ValidRow(row)) m_rows[row].facts = facts;
}

DupState ResultList::DupStateAt(int row) const {
  return ValidRow(row) ? m_rows[row].dup : DupState{};
}

void ResultList::SetDupState(int row, DupState state) {
  if (!ValidRow(row)) return;
  if (state.kind == DupKind::Grouped) {
    while (m_group_labels.size() <= state.group) {
      m_group_labels.push_back(
          DupStateText(DupState::Group(static_cast<uint32_t>(m_group_labels.size()))));
    }
  }
  Row& r = m_rows[row];
  const bool same_text = Cell(r, ColDupState) == StateText(state);
  r.dup = state;
  if (r.own_dup_text) {
    StoreCell(r, ColDupState, {});
    r.own_dup_text = false;
  }
  if (!same_text && m_observer) m_observer->CellsChanged(row, row);
}

void ResultList::Reorder(const std::vector<uint32_t>& order) {
  std::vector<Row> sorted;
  sorted.reserve(m_rows.size());
  for (uint32_t i : order)
    sorted.push_back(std::move(m_rows[i]));
  m_rows = std::move(sorted);
  m_index_valid = false;
  if (m_observer) m_observer->RowsReordered();
}

bool ResultList::ArrangeRows(const std::vector<RowId>& ids) {
  if (ids.size() != m_rows.size()) return false;
  std::vector<uint32_t> order(ids.size());
  std::vector<bool> taken(ids.size(), false);
  for (size_t k = 0; k < ids.size(); ++k) {
    const std::optional<int> row = RowOf(ids[k]);
    if (!row || taken[static_cast<size_t>(*row)]) return false;
    taken[static_cast<size_t>(*row)] = true;
    order[k] = static_cast<uint32_t>(*row);
  }
  Reorder(order);
  return true;
}

namespace {

// A text key's first 16 bytes, big-endian, zero-padded: most comparisons end here without
// touching the full keys, which keeps a sort of a million rows in the cache.
struct TextPrefix {
  bool unconverted;
  uint64_t high;
  uint64_t low;
};

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

uint64_t PackBytes(std::string_view bytes, size_t from) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) {
    v <<= 8;
    if (from + i < bytes.size()) v |= static_cast<unsigned char>(bytes[from + i]);
  }
  return v;
}

// Stable sort of (key, row) pairs by key; ties keep their row order in both directions.
template <class Key, class Less>
std::vector<uint32_t> StableOrder(std::vector<std::pair<Key, uint32_t>>& keyed, bool ascending,
                                  Less less) {
  if (ascending) {
    std::stable_sort(keyed.begin(), keyed.end(),
                     [&](const auto& a, const auto& b) { return less(a, b); });
  } else {
    std::stable_sort(keyed.begin(), keyed.end(),
                     [&](const auto& a, const auto& b) { return less(b, a); });
  }
  std::vector<uint32_t> order(keyed.size());
  for (size_t i = 0; i < keyed.size(); ++i)
    order[i] = keyed[i].second;
  return order;
}

template <class Key>
std::vector<uint32_t> StableOrder(std::vector<std::pair<Key, uint32_t>>& keyed, bool ascending) {
  return StableOrder(keyed, ascending,
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace

void ResultList::SortByColumn(int column, int kind, bool ascending) {
  if (kind != ByNumber && kind != ByDateTime) kind = ByText;
  const size_t n = m_rows.size();
  if (n < 2 || column < 0 || column >= kColumnCount) return;
  std::vector<uint32_t> order;
  if (kind == ByNumber && column == ColSize) {
    std::vector<std::pair<uint64_t, uint32_t>> keyed(n);
    for (uint32_t i = 0; i < n; ++i)
      keyed[i] = {m_rows[i].facts.bytes, i};
    order = StableOrder(keyed, ascending);
  } else if (kind == ByNumber) {
    std::vector<std::pair<double, uint32_t>> keyed(n);
    for (uint32_t i = 0; i < n; ++i)
      keyed[i] = {SortNumber(Cell(m_rows[i], column)), i};
    order = StableOrder(keyed, ascending);
  } else if (kind == ByDateTime) {
    std::vector<std::pair<int64_t, uint32_t>> keyed(n);
    for (uint32_t i = 0; i < n; ++i) {
      keyed[i] = {
          ParseDateTimeKey(Cell(m_rows[i], column)).value_or(std::numeric_limits<int64_t>::min()),
          i};
    }
    order = StableOrder(keyed, ascending);
  } else {
    // Texts compare by their GB18030 bytes; a text that cannot be converted comes after every
    // converted one and compares by its own bytes.
    // An ASCII text is its own GB18030 encoding: its key is a view of the cell itself, which
    // stays put until Reorder. Only the other texts are encoded into a store of their own.
    std::vector<std::string_view> full(n);
    std::vector<std::string> encoded;
    std::vector<std::pair<TextPrefix, uint32_t>> keyed(n);
    Gb18030Encoder encoder;
    std::string bytes;
    std::vector<std::pair<uint32_t, size_t>> pending;  // row, index into encoded
    for (uint32_t i = 0; i < n; ++i) {
      std::string_view text = Cell(m_rows[i], column);
      bool converted = true;
      if (IsAscii(text)) {
        full[i] = text;
      } else {
        converted = encoder.Encode(text, bytes);
        encoded.push_back(converted ? std::move(bytes) : std::string(text));
        bytes.clear();
        pending.emplace_back(i, encoded.size() - 1);
      }
      keyed[i] = {{!converted, 0, 0}, i};
    }
    for (const auto& [row, index] : pending)
      full[row] = encoded[index];  // views taken once the store no longer grows
    for (uint32_t i = 0; i < n; ++i) {
      keyed[i].first.high = PackBytes(full[i], 0);
      keyed[i].first.low = PackBytes(full[i], 8);
    }
    order = StableOrder(keyed, ascending, [&](const auto& a, const auto& b) {
      const TextPrefix& x = a.first;
      const TextPrefix& y = b.first;
      if (x.unconverted != y.unconverted) return y.unconverted;
      if (x.high != y.high) return x.high < y.high;
      if (x.low != y.low) return x.low < y.low;
      if (full[a.second].size() <= 16 && full[b.second].size() <= 16) {
        return full[a.second].size() < full[b.second].size();
      }
      return full[a.second].substr(16) < full[b.second].substr(16);
    });
  }
  Reorder(order);
}

void ResultList::HeaderClick(int column, bool show_duplicates) {
  int kind;
  switch (column) {
    case ColSeq:
    case ColSize:
      kind = ByNumber;
      break;
    case ColCreated:
    case ColModified:
      kind = ByDateTime;
      break;
    case ColName:
    case ColPath:
    case ColDupState:
    case ColDigest:
      kind = ByText;
      break;
    default:
      return;
  }
  SortByColumn(column, kind, !m_sort_toggle);
  m_sort_toggle = !m_sort_toggle;
  ClearCellColours();
  if (show_duplicates) {
    for (int r = 0; r < RowCount(); ++r) {
      switch (m_rows[r].dup.kind) {
        case DupKind::Candidate:
        case DupKind::Grouped:
          PaintRowRed(r);
          break;
        case DupKind::Unmarked:
        case DupKind::None:
        case DupKind::Unidentified:
        case DupKind::Unfinished:
          break;
      }
    }
  }
}

size_t ResultList::ColourSlotOf(int row, int column) const {
  if (!ValidRow(row) || column < 0 || column >= kColumnCount) return kNoSlot;
  return static_cast<size_t>(row) * kColumnCount + static_cast<size_t>(column);
}

void ResultList::SetCellColour(int row, int column, Colour text, std::optional<Colour> background) {
  Colour bg = background.value_or(kListBackgroundColour);
  bool plain = text == kListTextColour && bg == kListBackgroundColour;
  const size_t at = ColourSlotOf(row, column);
  if (at == kNoSlot) return;
  if (at >= m_colour_slots.size()) {
    if (plain) return;
    m_colour_slots.resize(static_cast<size_t>(RowCount()) * kColumnCount, 0);
  }
  uint32_t& slot = m_colour_slots[at];
  if (slot != 0) {
    if (plain) {
      m_colours.erase(m_colours.begin() + static_cast<std::ptrdiff_t>(slot - 1));
      std::fill(m_colour_slots.begin(), m_colour_slots.end(), 0);
      for (size_t i = 0; i < m_colours.size(); ++i) {
        const size_t other = ColourSlotOf(m_colours[i].row, m_colours[i].column);
        if (other < m_colour_slots.size()) m_colour_slots[other] = static_cast<uint32_t>(i + 1);
      }
    } else {
      m_colours[slot - 1].text = text;
      m_colours[slot - 1].background = bg;
    }
  } else if (!plain) {
    m_colours.push_back({row, column, text, bg});
    slot = static_cast<uint32_t>(m_colours.size());
  }
  if (m_observer && !m_redraw_locked) m_observer->ColoursChanged();
}

void ResultList::ClearCellColours() {
  if (m_colours.empty()) return;
  m_colours.clear();
  m_colour_slots.clear();
  if (m_observer) m_observer->ColoursChanged();
}

CellColour ResultList::ColourOf(int row, int column) const {
  const size_t at = ColourSlotOf(row, column);
  if (at >= m_colour_slots.size() || m_colour_slots[at] == 0) {
    return {row, column, kListTextColour, kListBackgroundColour};
  }
  return m_colours[m_colour_slots[at] - 1];
}

void ResultList::ReserveCellColours(size_t cells) {
  m_colours.reserve(m_colours.size() + cells);
}

void ResultList::PaintRowRed(int row) {
  for (int c = ColSeq; c <= ColDupState; ++c)
    SetCellColour(row, c, kColourRed);
}

void ResultList::LockRedraw() {
  if (m_redraw_locked) return;
  m_redraw_locked = true;
  if (m_observer) m_observer->RedrawLocked(true);
}

void ResultList::UnlockRedraw() {
  if (!m_redraw_locked) return;
  m_redraw_locked = false;
  if (m_observer) {
    m_observer->RedrawLocked(false);
    m_observer->ColoursChanged();
  }
}

}  // namespace quelvane
