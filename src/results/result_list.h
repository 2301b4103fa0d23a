#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file_facts.h"
#include "results/chunked_vector.h"
#include "results/found_files.h"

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

// A file's MD5, as ColDigest shows it in lower-case hex.
using RowDigestBytes = std::array<uint8_t, 16>;

// A row as handed in by hand: nine cell texts (column 0 stays empty) and the file's facts. The
// path and the name become the row's file; any other text the list would not show by itself
// is kept as the row's own text of that column.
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

// Each row's identity and file, in list order, read from the shared batches: taking it costs
// the owning thread no table of a million entries, only the list's order when the rows were
// sorted. Reading it is safe on any thread; a row's file is found among the batches in a few
// comparisons.
class RowFileList {
 public:
  using value_type = std::pair<RowId, const FoundFile*>;

  size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }
  value_type operator[](size_t k) const;
  // The rows are in the order they were added (no sort changed it): row k has the identity of
  // row 0 plus k.
  bool InAddedOrder() const { return m_order.empty(); }
  // Calls visit(k, id, file) for every row k in order; faster than operator[] row by row.
  template <class Visit>
  void ForEach(Visit&& visit) const {
    if (!m_order.empty()) {
      for (size_t k = 0; k < m_count; ++k) {
        const value_type row = (*this)[k];
        visit(k, row.first, row.second);
      }
      return;
    }
    // The rows as they were added: slot k is row k, the batches one after another.
    size_t k = 0;
    for (size_t b = 0; b < m_batch_first.size() && k < m_count; ++b) {
      const FoundBatch& batch = *(*m_batches)[b];
      for (size_t i = 0; i < batch.size() && k < m_count; ++i, ++k)
        visit(k, m_first_id + k, &batch[i]);
    }
  }

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = RowFileList::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;
    const_iterator(const RowFileList* list, size_t k) : m_list(list), m_k(k) {}
    value_type operator*() const { return (*m_list)[m_k]; }
    const_iterator& operator++() {
      ++m_k;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++m_k;
      return before;
    }
    bool operator==(const const_iterator& other) const { return m_k == other.m_k; }

   private:
    const RowFileList* m_list;
    size_t m_k;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, m_count}; }

 private:
  friend class ResultList;
  RowId m_first_id = 1;
  size_t m_count = 0;
  std::vector<uint32_t> m_order;  // the slot at each place; empty: the rows as they were added
  std::vector<uint32_t> m_batch_first;  // the slot of each batch's first file
  FilesKeeper m_batches;
};

// What a worker needs of the rows to plan on them: each row's identity and file, in list
// order, and what keeps the files alive.
struct RowFiles {
  RowFileList rows;
  FilesKeeper keeper;
};

class ResultList;

// What a worker needs of the rows to sort them by a column or to plan on their duplicate
// states, taken on the owning thread without copying the rows themselves: the list's order,
// the texts set by hand, and by slot only the fields asked for. A worker turns it into a list
// (ResultList::FromOutline) that answers as RowsSnapshot would for the rows' identities,
// order, files, own texts and those fields. Taking it reads the rows once (not at all when no
// field is asked for) and writes a few bytes a row, where RowsSnapshot writes a copy of each.
class RowsOutline {
 public:
  enum Field : unsigned {
    kStates = 1,   // each row's duplicate state and group (DupStateAt, ColDupState)
    kNumbers = 2,  // each row's ColSeq number
    kDigests = 4,  // each row's digest (DigestAt, ColDigest)
  };
  // The fields a sort by the column reads besides the files and the own texts.
  static unsigned FieldsToSort(int column);

 private:
  friend class ResultList;
  unsigned m_fields = 0;
  std::vector<SharedBatch> m_batches;
  std::vector<uint32_t> m_order;
  std::unordered_map<uint64_t, std::string> m_own;
  std::string m_search_root;
  RowId m_first_id = 1;
  std::optional<RowId> m_selected;
  bool m_sort_toggle = false;
  // By slot, as asked for.
  std::vector<DupKind> m_kinds;
  std::vector<uint32_t> m_groups;
  std::vector<uint32_t> m_numbers;
  std::vector<RowDigestBytes> m_digests;
  std::vector<bool> m_has_digest;
};

// The report list. Each row is data: its file (path, name and facts, in batches shared with
// workers), its duplicate state and group, its digest, its tick and whether a command is done
// with it. A cell's text is made when it is asked for; a text a command sets with SetCellText
// shows instead, until the row's state or digest is set again. Rows stay where they were
// added; the list's order is a separate array, so sorting moves indexes, never rows. Owned by
// one thread.
// Out-of-range reads give empty texts; out-of-range writes do nothing.
class ResultList {
 public:
  static constexpr int ColumnCount() { return kColumnCount; }
  static const std::string& ColumnTitle(int column);

  ResultList() = default;
  ResultList(ResultList&&) = default;
  ResultList& operator=(ResultList&&) = default;

  int AppendRow();
  int AppendRow(RowData row);
  void AppendRows(std::vector<RowData> rows);  // one notification for the batch
  // Appends a row for every file of a sealed batch, numbered on from the rows before (ColSeq),
  // with one notification.
  void AppendFound(SharedBatch batch);
  void ClearRows();
  // The rows (files, states, ticks, identities, own texts), the selection and the search root,
  // without the colours or the observer: what a worker reads while the list stays with its
  // owner. The files themselves are shared, not copied.
  ResultList RowsSnapshot() const;
  // The order, own texts and files, and of each row the fields asked for (RowsOutline::Field):
  // cheap for the owning thread. A worker makes a list of it with FromOutline.
  RowsOutline Outline(unsigned fields) const;
  // A list that answers as the outlined list's RowsSnapshot would for the rows' identities,
  // order, files, texts set by hand and the outlined fields; any other field reads as a row's
  // initial one (unticked, unmarked, no digest, not done, no number). Runs on any thread.
  static ResultList FromOutline(RowsOutline outline);
  // Every row's identity and file in list order, for planning on a worker. Costs the owning
  // thread a look at the order (and a copy of it when the rows were sorted), never a pass over
  // the rows themselves.
  RowFiles FilesSnapshot() const;
  // The search folder of the find that made the rows, exact bytes as it was typed. The rows'
  // files are reached from it, whatever the search edit box says later. Empty: rows added by
  // hand, reached from "/" without following any link.
  void SetSearchRoot(std::string root) { m_search_root = std::move(root); }
  const std::string& SearchRoot() const { return m_search_root; }
  int RowCount() const { return static_cast<int>(m_order.size()); }

  // The text a cell shows.
  std::string CellText(int row, int column) const;
  // Appends it to `out`, without a string of its own (for writing many cells).
  void AppendCellText(int row, int column, std::string& out) const;
  // The row's path and name, exact bytes; the name's view is valid while the list (or a
  // snapshot of it) keeps its rows. A text set by SetCellText over ColPath or ColName does not
  // change these.
  std::string RowPath(int row) const;
  size_t PathLength(int row) const;
  std::string_view NameView(int row) const;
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
  // The row's file; null out of range. Valid as NameView is.
  const FoundFile* FileAt(int row) const;
  // FileAt that also reads the end of the row's own record, which may lie on the next cache
  // line: for a writer that reads rows some rows before it formats them.
  const FoundFile* ReadRowAhead(int row) const;

  // Rows whose file a command has deleted, moved or sent away; the mark follows its row
  // through sorts and goes with the rows. The texts and colours stay as they are.
  void MarkRowsDone(const std::vector<RowId>& ids);
  bool IsRowDone(int row) const;

  // The row's duplicate state; ColDupState shows its text. Setting it drops a text put into
  // ColDupState by SetCellText; such a text is only a text: the state stays as it was.
  DupState DupStateAt(int row) const;
  void SetDupState(int row, DupState state);

  // The row's digest, shown in ColDigest; setting or clearing it drops a text set there.
  const RowDigestBytes* DigestAt(int row) const;
  void SetDigest(int row, const RowDigestBytes& digest);
  void ClearDigest(int row);

  // Numbers ColSeq 1..n from the top, dropping texts set there.
  void Renumber();

  // Bulk changes worked out on a worker, each made in one pass over the rows in the order they
  // were added (which keeps a million rows in step with the memory caches), with one
  // notification.
  // Every row becomes "无" without a digest, but those of `candidates` (ascending identities),
  // which become "加入识别".
  void MarkCandidates(const std::vector<RowId>& candidates);
  struct RowUpdate {
    RowId id = 0;
    DupState state;
    uint32_t seq = 0;
    bool red = false;
    bool has_digest = false;
    RowDigestBytes digest{};
  };
  // Sets each named row's state, ColSeq number, digest (kept when has_digest is false) and red
  // paint. `updates` are in ascending identities.
  void ApplyRowUpdates(const std::vector<RowUpdate>& updates);

  // Stable sort of the rows. ColSize sorts by the byte count; ByText by the texts' GB18030
  // encodings; any unknown kind counts as ByText.
  void SortByColumn(int column, int kind, bool ascending);
  // The order that sort would give, as row identities: computed on a snapshot by a worker, then
  // applied to the list with ArrangeRows.
  std::vector<RowId> SortedIds(int column, int kind, bool ascending) const;

  // Puts the rows in the order of `ids`, which must name every row once: an order computed
  // elsewhere (on a worker) from the identities the rows had. False, with nothing changed, when
  // the rows are not exactly those.
  bool ArrangeRows(const std::vector<RowId>& ids);

  // The column-header click: kind by column, the shared toggle, colours cleared, then, when
  // show_duplicates is on, every row painted red but those known to have no duplicate ("无"),
  // those that could not be identified, those a stopped pass left unfinished and those no pass
  // looked at. Column 0 does nothing.
  void HeaderClick(int column, bool show_duplicates);
  // The sort kind of a header click on a column; nothing for a column that does not sort.
  static std::optional<int> HeaderSortKind(int column);
  // The second half of a header click whose order a worker computed (SortedIds with
  // !SortToggle()): the order applied, the toggle flipped, the colours redone. False, with
  // nothing changed, when the rows are no longer those the order names.
  bool FinishHeaderClick(const std::vector<RowId>& ids, bool show_duplicates);
  bool SortToggle() const { return m_sort_toggle; }

  void SetCellColour(int row, int column, Colour text, std::optional<Colour> background = {});
  void ClearCellColours();
  // The colours set cell by cell with SetCellColour (rows painted red are not listed).
  const std::vector<CellColour>& CellColourTable() const { return m_colours; }
  // The colours a cell is painted with.
  CellColour ColourOf(int row, int column) const;
  // Red text in columns 1 to 7 of one row, until the colours are cleared.
  void PaintRowRed(int row);

  void LockRedraw();
  void UnlockRedraw();
  bool RedrawLocked() const { return m_redraw_locked; }

  void SetObserver(ListObserver* observer) { m_observer = observer; }

 private:
  enum RowFlag : uint8_t {
    kChecked = 1,
    kDone = 2,  // a command deleted, moved or sent away its file
    kRed = 4,
    kHasDigest = 8,
  };
  struct Row {
    const FoundFile* file = nullptr;
    RowDigestBytes digest{};
    uint32_t seq = 0;  // the number ColSeq shows; 0: none
    uint32_t group = 0;
    DupKind kind = DupKind::Unmarked;
    uint8_t flags = 0;
    uint16_t own_texts = 0;  // bit c: column c shows a text set by SetCellText
  };

  Row& At(int row) { return m_rows[m_order[static_cast<size_t>(row)]]; }
  const Row& At(int row) const { return m_rows[m_order[static_cast<size_t>(row)]]; }
  uint32_t SlotOf(int row) const { return m_order[static_cast<size_t>(row)]; }
  static uint64_t OwnKey(uint32_t slot, int column) {
    return (static_cast<uint64_t>(slot) << 4) | static_cast<uint64_t>(column);
  }
  const std::string* OwnText(uint32_t slot, const Row& r, int column) const;
  void DropOwnText(uint32_t slot, Row& r, int column);
  // The text the row shows in a column without a text of its own.
  void AppendOwnlessText(const Row& r, int column, std::string& out) const;
  void AddBatch(SharedBatch batch, const std::vector<RowData>* texts);
  std::vector<uint32_t> SortedSlots(int column, int kind, bool ascending) const;
  void Reorder(std::vector<uint32_t> order);
  void IndexPositions() const;
  bool ValidRow(int row) const { return row >= 0 && row < RowCount(); }
  bool ValidSlot(RowId id) const { return id >= m_first_id && id - m_first_id < m_rows.size(); }
  static constexpr size_t kNoSlot = SIZE_MAX;
  size_t ColourSlotOf(int row, int column) const;

  // The batches the rows' files live in; shared with snapshots and workers.
  std::vector<SharedBatch> m_batches;
  ChunkedVector<Row> m_rows;  // by slot: a row's identity is m_first_id + its slot
  std::vector<uint32_t> m_order;  // the list's order, as slots
  std::unordered_map<uint64_t, std::string> m_own;  // texts set by SetCellText, by slot and column
  std::string m_search_root;
  RowId m_first_id = 1;
  std::optional<RowId> m_selected;
  mutable std::vector<uint32_t> m_position;  // by slot: where the row stands
  mutable bool m_positions_valid = false;
  std::vector<CellColour> m_colours;
  std::unordered_map<uint64_t, uint32_t> m_colour_slots;  // by row and column: 1 + entry
  bool m_sort_toggle = false;
  bool m_redraw_locked = false;
  ListObserver* m_observer = nullptr;
};

}  // namespace quelvane
