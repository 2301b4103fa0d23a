#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file_facts.h"

namespace quelvane {

enum Column : int {
  ColCheck = 0,
  ColSeq = 1,
  ColName = 2,
  ColPath = 3,
  ColSize = 4,
  ColCreated = 5,
  ColModified = 6,
  ColDupState = 7,
  ColDigest = 8,
};
inline constexpr int kColumnCount = 9;

enum SortKind : int { ByNumber = 0, ByText = 1, ByDateTime = 2 };

// Duplicate-state texts of ColDupState.
inline const std::string kMarkCandidate = "加入识别";
inline const std::string kMarkNone = "无";
inline const std::string kMarkUnidentified = "未能识别";
inline const std::string kMarkUnfinished = "未完成";
// A group's label is the head, the group number in decimal, and the tail.
inline const std::string kGroupLabelHead = "重复文件第";
inline const std::string kGroupLabelTail = "组";

// Where a row stands in duplicate detection. This, not the text of ColDupState, is what the
// commands act on; the text is written from it and never read back.
enum class DupKind : uint8_t {
  Unmarked,      // no duplicate pass has looked at the row
  None,          // no other file holds its bytes ("无")
  Candidate,     // another row has its byte count; being compared ("加入识别")
  Grouped,       // a member of duplicate group `group` ("重复文件第N组")
  Unidentified,  // it could not be read to the end, or changed while read ("未能识别")
  Unfinished,    // a stopped pass did not finish comparing its byte count's files ("未完成")
};

struct DupState {
  DupKind kind = DupKind::Unmarked;
  uint32_t group = 0;  // 1, 2, ... for Grouped; 0 otherwise

  static DupState Of(DupKind kind) { return {kind, 0}; }
  static DupState Group(uint32_t number) { return {DupKind::Grouped, number}; }
  bool operator==(const DupState&) const = default;
};

// The text ColDupState shows for a state: empty while unmarked.
std::string DupStateText(DupState state);

// Colours are COLORREF values (0x00BBGGRR).
using Colour = uint32_t;
inline constexpr Colour kColourRed = 255;
inline constexpr Colour kListTextColour = 0x000000;        // black
inline constexpr Colour kListBackgroundColour = 0xFFFFFF;  // white

struct CellColour {
  int row = 0;
  int column = 0;
  Colour text = 0;
  Colour background = 0;
  bool operator==(const CellColour&) const = default;
};

// Stable identity of a row: survives every sort, never reused within one list's life.
using RowId = uint64_t;

// A row as handed in by a find: nine cell texts (column 0 stays empty) and the file's facts.
struct RowData {
  std::array<std::string, kColumnCount> cells;
  FileFacts facts;
};

// Told what changed, so a view can follow cheaply.
class ListObserver {
 public:
  virtual ~ListObserver() = default;
  virtual void RowsAppended(int first, int count) = 0;
  virtual void RowsCleared() = 0;
  virtual void RowsReordered() = 0;
  virtual void CellsChanged(int first_row, int last_row) = 0;
  virtual void ColoursChanged() = 0;
  virtual void RedrawLocked(bool locked) = 0;
};

// The report list: rows of nine texts, a check state, and the file facts, beside the search root
// the rows were found under. Owned by one thread.
// Out-of-range reads give empty texts; out-of-range writes do nothing.
class ResultList {
 public:
  static constexpr int ColumnCount() { return kColumnCount; }
  static const std::string& ColumnTitle(int column);

  int AppendRow();
  int AppendRow(RowData row);
  void AppendRows(std::vector<RowData> rows);  // one notification for the batch
  void ClearRows();
  // The rows (texts, ticks, identities, facts), the selection and the search root, without the
  // colours, the index or the observer: what a worker reads while the list stays with its owner.
  ResultList RowsSnapshot() const;
  // The search folder of the find that made the rows, exact bytes as it was typed. The rows'
  // files are reached from it, whatever the search edit box says later. Empty: rows added by
  // hand, reached from "/" without following any link.
  void SetSearchRoot(std::string root) { m_search_root = std::move(root); }
  const std::string& SearchRoot() const { return m_search_root; }
  int RowCount() const { return static_cast<int>(m_rows.size()); }

  std::string_view CellView(int row, int column) const;
  std::string CellText(int row, int column) const { return std::string(CellView(row, column)); }
  void SetCellText(int row, int column, std::string_view text);

  bool IsRowChecked(int row) const;
  void SetRowChecked(int row, bool checked);
  // Ticks or unticks every row (the select-all box).
  void SetAllChecked(bool checked);

  // Single selection: at most one row.
  std::vector<int> SelectedRows() const;
  void SetSelectedRow(std::optional<int> row);

  RowId IdAt(int row) const;                 // 0 for a row out of range
  std::optional<int> RowOf(RowId id) const;  // where that row is now
  FileFacts FactsAt(int row) const;
  void SetFacts(int row, const FileFacts& facts);

  // The row's duplicate state; setting it also writes its text into ColDupState. A text put
  // into ColDupState by SetCellText is only a text: the state stays as it was.
  // Rows whose file a command has deleted, moved or sent away; the mark follows its row
  // through sorts and goes with the rows. The texts and colours stay as they are.
  void MarkRowsDone(const std::vector<RowId>& ids);
  bool IsRowDone(int row) const;

  DupState DupStateAt(int row) const;
  void SetDupState(int row, DupState state);

  // Stable sort of whole rows (texts, check state, identity, facts). ColSize sorts by the byte
  // count; ByText by the texts' GB18030 encodings; any unknown kind counts as ByText.
  void SortByColumn(int column, int kind, bool ascending);

  // Puts the rows in the order of `ids`, which must name every row once: an order computed
  // elsewhere (on a worker) from the identities the rows had. False, with nothing changed, when
  // the rows are not exactly those.
  bool ArrangeRows(const std::vector<RowId>& ids);

  // The column-header click: kind by column, the shared toggle, colours cleared, then, when
  // show_duplicates is on, every row painted red but those known to have no duplicate ("无"),
  // those that could not be identified, those a stopped pass left unfinished and those no pass
  // looked at. Column 0 does nothing.
  void HeaderClick(int column, bool show_duplicates);
  bool SortToggle() const { return m_sort_toggle; }

  void SetCellColour(int row, int column, Colour text, std::optional<Colour> background = {});
  void ClearCellColours();
  const std::vector<CellColour>& CellColourTable() const { return m_colours; }
  // The colours a cell is painted with.
  CellColour ColourOf(int row, int column) const;
  // Red text in columns 1 to 7 of one row.
  void PaintRowRed(int row);
  // Room for that many more coloured cells, before painting many rows at once.
  void ReserveCellColours(size_t cells);

  void LockRedraw();
  void UnlockRedraw();
  bool RedrawLocked() const { return m_redraw_locked; }

  void SetObserver(ListObserver* observer) { m_observer = observer; }

 private:
  struct Row {
    // All nine texts in one buffer; ends[c] is one past the last byte of column c.
    std::string text;
    std::array<uint32_t, kColumnCount> ends{};
    RowId id = 0;
    FileFacts facts;
    DupState dup;
    bool checked = false;
    bool done = false;  // a command deleted, moved or sent away its file
    // ColDupState shows the text held in `text` (put there by SetCellText) instead of the
    // state's own text, which is not stored per row.
    bool own_dup_text = false;
  };

  static Row MakeRow(RowId id, const std::array<std::string, kColumnCount>& cells);
  std::string_view Cell(const Row& row, int column) const;
  // The text ColDupState shows for a state, kept by the list for as long as it has rows.
  std::string_view StateText(DupState state) const;
  // Replaces the text held for one column, without telling the observer.
  static void StoreCell(Row& row, int column, std::string_view text);
  // Where a cell's slot is in m_colour_slots (which may not reach it yet); kNoSlot for a cell
  // outside the list.
  static constexpr size_t kNoSlot = SIZE_MAX;
  size_t ColourSlotOf(int row, int column) const;
  void Reorder(const std::vector<uint32_t>& order);
  void IndexIds() const;
  bool ValidRow(int row) const { return row >= 0 && row < RowCount(); }

  std::vector<Row> m_rows;
  // The group labels of ColDupState by group number, made as groups are numbered; a deque, so
  // that views of them stay valid as it grows.
  std::deque<std::string> m_group_labels;
  std::string m_search_root;
  RowId m_next_id = 1;
  std::optional<RowId> m_selected;
  // Where each row is, by id: an array over the ids' range when they lie close together (as
  // they do), else a map.
  mutable std::vector<int> m_flat_index;
  mutable RowId m_flat_base = 0;
  mutable std::unordered_map<RowId, int> m_index;
  mutable bool m_index_valid = false;
  std::vector<CellColour> m_colours;
  // For each cell, row by row: 1 + its entry in m_colours, or 0. Made as wide as the list when
  // the first colour is set, and cleared with the colours.
  std::vector<uint32_t> m_colour_slots;
  bool m_sort_toggle = false;
  bool m_redraw_locked = false;
  ListObserver* m_observer = nullptr;
};

}  // namespace quelvane
