/*
 * Keeps the rows of a file-search result list. Each row points at a file inside a shared, sealed
 * batch and adds its own number, duplicate state, digest, and check and colour flags. Texts that
 * differ from what a row would show are kept in a map keyed by slot and column. Rows live in slots
 * in the order they were added and never move: m_order maps each displayed position to a slot, and
 * m_position is its inverse, rebuilt lazily after a reorder. A row's id is m_first_id plus its
 * slot, so an id follows its row through sorts. Snapshots and outlines copy the batch pointers
 * rather than the files, and changes are reported to an optional observer.
 */
#include "results/result_list.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "platform/file_times.h"
#include "platform/gb18030.h"
#include "platform/text.h"
#include "results/sort_keys.h"

namespace quelvane {
namespace {

// One title per column, in column order; the first column holds only the check box and has no
// title.
const std::array<std::string, kColumnCount> kTitles = {
    "", "序号", "名称", "路径", "大小", "创建时间", "修改时间", "是否存在重复", "md5"};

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
  // Unmarked gives an empty text here, and so does Grouped, whose callers build its label from the
  // group number.
  return {};
}

// Writes each byte as two lower-case hex digits, high nibble first: byte 0xa7 gives "a7", so a
// digest of n bytes gives 2n characters.
void AppendHex(const RowDigestBytes& digest, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  for (uint8_t byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
}

// Collects digits lowest first, then copies them out in reverse: 305 is gathered as '5', '0', '3'
// and appended as "305". The do-while makes 0 give "0", and 24 bytes hold the 20 digits of the
// largest uint64_t.
void AppendDecimal(uint64_t value, std::string& out) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0)
    out += digits[--n];
}

// The number a ColSeq text stands for when it is exactly the decimal the list would show for
// it; 0 otherwise.
uint32_t CanonicalSeq(std::string_view text) {
  // At most nine digits keeps the value below 10^9, within uint32_t. A leading zero is rejected
  // because the list never shows one, so "42" gives 42 while "042", "0" and "4a" give 0.
  if (text.empty() || text.size() > 9 || text[0] == '0') return 0;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

}  // namespace

// Builds the same text AppendOwnlessText shows for the state column, as a new string.
std::string DupStateText(DupState state) {
  if (state.kind == DupKind::Grouped)
    return kGroupLabelHead + ToDecimal(static_cast<int64_t>(state.group)) + kGroupLabelTail;
  return std::string(FixedStateText(state.kind));
}

// Returns a reference to a static, so the result outlives the call; a column out of range gives an
// empty title.
const std::string& ResultList::ColumnTitle(int column) {
  static const std::string kEmpty;
  return column >= 0 && column < kColumnCount ? kTitles[column] : kEmpty;
}

// Adds every file of a batch as a new row at the end of the current order. Without texts, each row
// is numbered one past the rows before it: with 5 rows present, the batch's first row gets 6. With
// texts, each cell is compared with what the row would show on its own, and only differing cells
// are stored as own texts. The batch is kept so that the rows' file pointers into it stay valid.
void ResultList::AddBatch(SharedBatch batch, const std::vector<RowData>* texts) {
  const size_t count = batch->size();
  if (count == 0) return;
  const int first = RowCount();
  const size_t needed = m_rows.size() + count;
  // The order grows by doubling: reserving exactly what each batch needs would move it once per
  // batch. The rows themselves grow in chunks and never move.
  if (needed > m_order.capacity()) m_order.reserve(std::max(needed, 2 * m_order.capacity()));
  std::string made;
  for (size_t i = 0; i < count; ++i) {
    // A new row's slot is the count of rows before it, so slots follow the order of addition.
    const uint32_t slot = static_cast<uint32_t>(m_rows.size());
    Row row;
    row.file = &(*batch)[i];
    row.seq = static_cast<uint32_t>(first + static_cast<int64_t>(i) + 1);
    if (texts != nullptr) {
      // Rows made by hand show exactly the texts they came with.
      const auto& cells = (*texts)[i].cells;
      // The number comes from the given text; a text that is not canonical leaves it 0, which
      // shows as empty, so the compare below keeps that text as the row's own. For example, "7"
      // sets seq 7 and stores nothing, while "07" sets 0 and keeps "07".
      row.seq = CanonicalSeq(cells[ColSeq]);
      for (int c = ColSeq; c < kColumnCount; ++c) {
        made.clear();
        // `made` is reused across cells and rows, so its buffer is not reallocated each time.
        AppendOwnlessText(row, c, made);
        if (made == cells[c]) continue;
        row.own_texts = static_cast<uint16_t>(row.own_texts | (1u << c));
        m_own[OwnKey(slot, c)] = cells[c];
      }
    }
    m_rows.push_back(row);
    // Appending keeps a valid position index true without a rebuild, since the new slot's position
    // is the current order length. A stale index stays stale until IndexPositions rebuilds it.
    if (m_positions_valid) m_position.push_back(static_cast<uint32_t>(m_order.size()));
    m_order.push_back(slot);
  }
  m_batches.push_back(std::move(batch));
  if (m_observer) m_observer->RowsAppended(first, static_cast<int>(count));
}

// Appends one row made from an empty RowData and returns its position.
int ResultList::AppendRow() {
  return AppendRow(RowData{});
}

// Returns the new row's position, the last one, since appends always go at the end of the order.
int ResultList::AppendRow(RowData data) {
  std::vector<RowData> rows;
  rows.push_back(std::move(data));
  AppendRows(std::move(rows));
  return RowCount() - 1;
}

// Hand-made rows get their files from their path and name cells and their facts, in a batch of
// their own that is sealed before AddBatch reads it.
void ResultList::AppendRows(std::vector<RowData> rows) {
  if (rows.empty()) return;
  auto batch = std::make_shared<FoundBatch>();
  for (const RowData& data : rows)
    batch->AddNamed(data.cells[ColPath], data.cells[ColName], data.facts);
  batch->Seal();
  AddBatch(std::move(batch), &rows);
}

void ResultList::AppendFound(SharedBatch batch) {
  // A null batch is ignored. Found rows show the texts their files give, so no texts are passed.
  if (batch == nullptr) return;
  AddBatch(std::move(batch), nullptr);
}

// Copies rows, order, own texts, selection and sort toggle, but not the observer, the position
// index or cell colours. Only the batch pointers are copied, so the files are shared.
ResultList ResultList::RowsSnapshot() const {
  ResultList copy;
  copy.m_batches = m_batches;
  copy.m_rows = m_rows;
  copy.m_order = m_order;
  copy.m_own = m_own;
  copy.m_search_root = m_search_root;
  copy.m_first_id = m_first_id;
  copy.m_selected = m_selected;
  copy.m_sort_toggle = m_sort_toggle;
  return copy;
}

// With an order, position k maps through it to a slot; with none, k is the slot. m_batch_first
// holds each batch's first slot, so a binary search finds the batch: with starts {0, 3, 10}, slot
// 5 lands before 10, in batch 1, as its file 5 - 3 = 2. The id returned is m_first_id plus the
// slot.
RowFileList::value_type RowFileList::operator[](size_t k) const {
  const uint32_t slot = m_order.empty() ? static_cast<uint32_t>(k) : m_order[k];
  // The batch holding the slot: the last one that begins at or before it.
  const auto after = std::upper_bound(m_batch_first.begin(), m_batch_first.end(), slot);
  const size_t batch = static_cast<size_t>(after - m_batch_first.begin()) - 1;
  return {m_first_id + slot, &(*(*m_batches)[batch])[slot - m_batch_first[batch]]};
}

RowFiles ResultList::FilesSnapshot() const {
  // The rows of each batch took consecutive slots as it was added, so a slot's file is found
  // from where each batch begins; the order is copied only when a sort changed it.
  RowFiles files;
  RowFileList& rows = files.rows;
  rows.m_first_id = m_first_id;
  rows.m_count = m_order.size();
  rows.m_batch_first.reserve(m_batches.size());
  uint32_t first = 0;
  for (const SharedBatch& batch : m_batches) {
    rows.m_batch_first.push_back(first);
    first += static_cast<uint32_t>(batch->size());
  }
  // An identity order such as {0, 1, 2} is left empty, and operator[] then reads k as the slot; a
  // single entry out of place copies the whole order.
  for (size_t k = 0; k < m_order.size(); ++k) {
    if (m_order[k] != k) {
      rows.m_order = m_order;
      break;
    }
  }
  // The batch list is copied once into shared storage that the file list points into, so the
  // snapshot keeps the files alive even after the list drops its batches.
  files.keeper = std::make_shared<const std::vector<SharedBatch>>(m_batches);
  rows.m_batches = files.keeper;
  return files;
}

// Tells which per-row fields an outline must carry so that sorting by the column reads the same
// keys: the number, the state or the digest; other columns need only files and own texts.
unsigned RowsOutline::FieldsToSort(int column) {
  switch (column) {
    case ColSeq:
      return kNumbers;
    case ColDupState:
      return kStates;
    case ColDigest:
      return kDigests;
    default:
      return 0;  // the files and the own texts say all the rest
  }
}

// Always copies batches, order, own texts and selection, and fills per-slot arrays only for the
// fields asked for. Each array is indexed by slot. Digests keep a separate presence flag, as the
// digest bytes alone cannot tell whether a row has one.
RowsOutline ResultList::Outline(unsigned fields) const {
  RowsOutline outline;
  outline.m_fields = fields;
  outline.m_batches = m_batches;
  outline.m_order = m_order;
  outline.m_own = m_own;
  outline.m_search_root = m_search_root;
  outline.m_first_id = m_first_id;
  outline.m_selected = m_selected;
  outline.m_sort_toggle = m_sort_toggle;
  const size_t n = m_rows.size();
  const bool states = (fields & RowsOutline::kStates) != 0;
  const bool numbers = (fields & RowsOutline::kNumbers) != 0;
  const bool digests = (fields & RowsOutline::kDigests) != 0;
  if (states) {
    outline.m_kinds.resize(n);
    outline.m_groups.resize(n);
  }
  if (numbers) outline.m_numbers.resize(n);
  if (digests) {
    outline.m_digests.resize(n);
    outline.m_has_digest.resize(n);
  }
  // With no fields asked for, the arrays stay empty and the slot loop is skipped.
  if (!states && !numbers && !digests) return outline;
  for (size_t slot = 0; slot < n; ++slot) {
    const Row& r = m_rows[slot];
    if (states) {
      outline.m_kinds[slot] = r.kind;
      outline.m_groups[slot] = r.group;
    }
    if (numbers) outline.m_numbers[slot] = r.seq;
    if (digests && (r.flags & kHasDigest)) {
      outline.m_has_digest[slot] = true;
      outline.m_digests[slot] = r.digest;
    }
  }
  return outline;
}

// Rebuilds a list from an outline. Rows are remade from the batches in slot order and take the
// requested fields; fields not carried keep their Row defaults, and no observer is set.
ResultList ResultList::FromOutline(RowsOutline outline) {
  ResultList list;
  list.m_first_id = outline.m_first_id;
  list.m_search_root = std::move(outline.m_search_root);
  list.m_selected = outline.m_selected;
  list.m_sort_toggle = outline.m_sort_toggle;
  const bool states = (outline.m_fields & RowsOutline::kStates) != 0;
  const bool numbers = (outline.m_fields & RowsOutline::kNumbers) != 0;
  const bool digests = (outline.m_fields & RowsOutline::kDigests) != 0;
  // Each batch's files took consecutive slots as it was added.
  for (const SharedBatch& batch : outline.m_batches) {
    for (size_t i = 0; i < batch->size(); ++i) {
      // The slot is the count of rows made so far, which is the slot the outline's arrays were
      // filled at.
      const size_t slot = list.m_rows.size();
      Row row;
      row.file = &(*batch)[i];
      if (states) {
        row.kind = outline.m_kinds[slot];
        row.group = outline.m_groups[slot];
      }
      if (numbers) row.seq = outline.m_numbers[slot];
      if (digests && outline.m_has_digest[slot]) {
        row.digest = outline.m_digests[slot];
        row.flags |= kHasDigest;
      }
      list.m_rows.push_back(row);
    }
  }
  // A row has a text of its own in a column exactly when the texts hold one for it there.
  for (const auto& [key, text] : outline.m_own) {
    // A key holds the slot above its low four bits and the column in them, so key 0x53 is slot 5,
    // column 3. Keys for slots past the rows set no flag but still move into the map.
    const size_t slot = static_cast<size_t>(key >> 4);
    if (slot < list.m_rows.size()) {
      Row& r = list.m_rows[slot];
      r.own_texts = static_cast<uint16_t>(r.own_texts | (1u << (key & 15)));
    }
  }
  list.m_own = std::move(outline.m_own);
  list.m_order = std::move(outline.m_order);
  list.m_batches = std::move(outline.m_batches);
  return list;
}

// m_first_id moves past every cleared slot. With ids 0 to 99 cleared, the next row gets id 100, so
// an old id never names a new row. The order and position vectors also give back their memory, and
// the selection and colours go with the rows.
void ResultList::ClearRows() {
  m_first_id += m_rows.size();
  m_rows.clear();
  m_order.clear();
  m_order.shrink_to_fit();
  m_position.clear();
  m_position.shrink_to_fit();
  m_positions_valid = false;
  m_own.clear();
  m_batches.clear();
  m_selected.reset();
  m_colours.clear();
  m_colour_slots.clear();
  if (m_observer) m_observer->RowsCleared();
}

// The own_texts bit is tested first, so most cells skip the map lookup.
const std::string* ResultList::OwnText(uint32_t slot, const Row& r, int column) const {
  if ((r.own_texts & (1u << column)) == 0) return nullptr;
  auto it = m_own.find(OwnKey(slot, column));
  return it == m_own.end() ? nullptr : &it->second;
}

// Clears the bit and the map entry together, keeping them in step.
void ResultList::DropOwnText(uint32_t slot, Row& r, int column) {
  if ((r.own_texts & (1u << column)) == 0) return;
  r.own_texts = static_cast<uint16_t>(r.own_texts & ~(1u << column));
  m_own.erase(OwnKey(slot, column));
}

// Produces the text a cell shows from the row's fields and file alone, ignoring any own text.
// AddBatch compares given texts against it, and sorting uses it as the key. A zero number and a
// missing digest show as empty.
void ResultList::AppendOwnlessText(const Row& r, int column, std::string& out) const {
  switch (column) {
    case ColSeq:
      if (r.seq != 0) AppendDecimal(r.seq, out);
      return;
    case ColName:
      out += r.file->Name();
      return;
    case ColPath:
      r.file->AppendPath(out);
      return;
    case ColSize:
      out += FormatSizeText(r.file->Bytes());
      return;
    // A thread_local formatter is built once per thread and then reused without locking.
    case ColCreated:
    case ColModified: {
      // The texts FileTimeTexts gives: created from the birth time only, where there is one.
      thread_local LocalTimeFormatter formatter;
      const FoundFile& file = *r.file;
      if (column == ColModified) {
        out += formatter.Format(file.modified_seconds);
      } else if (file.born_nanoseconds & FoundFile::kHasBirthTime) {
        // born_nanoseconds carries a flag bit telling whether a birth time exists; without it, the
        // created cell stays empty.
        out += formatter.Format(file.born_seconds);
      }
      return;
    }
    case ColDupState:
      if (r.kind == DupKind::Grouped) {
        out += kGroupLabelHead;
        AppendDecimal(r.group, out);
        out += kGroupLabelTail;
      } else {
        out += FixedStateText(r.kind);
      }
      return;
    case ColDigest:
      if (r.flags & kHasDigest) AppendHex(r.digest, out);
      return;
    default:
      return;
  }
}

// Rows here are display positions, mapped to slots through the order. An own text wins over the
// computed one; an invalid row or column 0 appends nothing.
void ResultList::AppendCellText(int row, int column, std::string& out) const {
  if (!ValidRow(row) || column <= 0 || column >= kColumnCount) return;
  const uint32_t slot = SlotOf(row);
  const Row& r = m_rows[slot];
  if (const std::string* own = OwnText(slot, r, column)) {
    out += *own;
    return;
  }
  AppendOwnlessText(r, column, out);
}

std::string ResultList::CellText(int row, int column) const {
  std::string text;
  AppendCellText(row, column, text);
  return text;
}

// Like the accessors below, an invalid row gives an empty result (empty text, 0 or null) rather
// than failing.
std::string ResultList::RowPath(int row) const {
  return ValidRow(row) ? At(row).file->Path() : std::string();
}

size_t ResultList::PathLength(int row) const {
  return ValidRow(row) ? At(row).file->PathLength() : 0;
}

std::string_view ResultList::NameView(int row) const {
  return ValidRow(row) ? At(row).file->Name() : std::string_view();
}

const FoundFile* ResultList::FileAt(int row) const {
  return ValidRow(row) ? At(row).file : nullptr;
}

// Returns the row's file for a caller reading ahead. Reading own_texts as well as file loads both
// cache lines a row may span, and volatile keeps the compiler from dropping that load.
const FoundFile* ResultList::ReadRowAhead(int row) const {
  if (!ValidRow(row)) return nullptr;
  const Row& r = m_rows[m_order[static_cast<size_t>(row)]];
  // A row is not a whole number of cache lines: its first and last fields may lie on two.
  [[maybe_unused]] volatile uint16_t last = r.own_texts;
  return r.file;
}

void ResultList::SetCellText(int row, int column, std::string_view text) {
  // Column 0 carries only the check box.
  if (!ValidRow(row) || column <= 0 || column >= kColumnCount) return;
  // An unchanged text is a no-op: no own text is stored for a value the row already shows, and the
  // observer is not told.
  if (CellText(row, column) == text) return;
  const uint32_t slot = SlotOf(row);
  Row& r = m_rows[slot];
  // A canonical number becomes the row's seq rather than an own text, so it sorts by the fast
  // path. For example, "12" sets seq 12, while "12a" is stored as an own text and leaves seq as it
  // was.
  if (column == ColSeq && CanonicalSeq(text) != 0) {
    r.seq = CanonicalSeq(text);
    DropOwnText(slot, r, column);
  } else {
    r.own_texts = static_cast<uint16_t>(r.own_texts | (1u << column));
    m_own[OwnKey(slot, column)] = std::string(text);
  }
  if (m_observer) m_observer->CellsChanged(row, row);
}

bool ResultList::IsRowChecked(int row) const {
  return ValidRow(row) && (At(row).flags & kChecked) != 0;
}

void ResultList::SetRowChecked(int row, bool checked) {
  // Skips both the change and the notification when the flag already matches.
  if (!ValidRow(row) || IsRowChecked(row) == checked) return;
  Row& r = At(row);
  r.flags = static_cast<uint8_t>(checked ? r.flags | kChecked : r.flags & ~kChecked);
  if (m_observer) m_observer->CellsChanged(row, row);
}

// An empty list returns before notifying, since the range would be 0 to -1. Otherwise one
// notification covers all rows.
void ResultList::SetAllChecked(bool checked) {
  if (m_rows.empty()) return;
  for (Row& r : m_rows)
    r.flags = static_cast<uint8_t>(checked ? r.flags | kChecked : r.flags & ~kChecked);
  if (m_observer) m_observer->CellsChanged(0, RowCount() - 1);
}

// Sets the done flag for rows named by id, skipping ids with no row and rows already done. It
// reports one span from the lowest to the highest changed position: changes at rows 4 and 9 report
// 4 to 9. Nothing is reported when nothing changed.
void ResultList::MarkRowsDone(const std::vector<RowId>& ids) {
  int first = RowCount(), last = -1;
  for (RowId id : ids) {
    const std::optional<int> row = RowOf(id);
    if (!row || (At(*row).flags & kDone)) continue;
    At(*row).flags |= kDone;
    first = std::min(first, *row);
    last = std::max(last, *row);
  }
  if (m_observer && last >= 0) m_observer->CellsChanged(first, last);
}

bool ResultList::IsRowDone(int row) const {
  return ValidRow(row) && (At(row).flags & kDone) != 0;
}

// The selection is kept as an id, so it follows its row through sorts. At most one row is
// returned, and none once the id has no row.
std::vector<int> ResultList::SelectedRows() const {
  if (!m_selected) return {};
  auto row = RowOf(*m_selected);
  if (!row) return {};
  return {*row};
}

void ResultList::SetSelectedRow(std::optional<int> row) {
  if (row && ValidRow(*row)) {
    m_selected = IdAt(*row);
  } else {
    m_selected.reset();
  }
}

// An invalid row gives 0.
RowId ResultList::IdAt(int row) const {
  return ValidRow(row) ? m_first_id + SlotOf(row) : 0;
}

// Inverts the order: order {2, 0, 1} gives positions {1, 2, 0}. It is const but fills members that
// it treats as a cache, and it rebuilds only when they were marked stale.
void ResultList::IndexPositions() const {
  if (m_positions_valid) return;
  m_position.assign(m_rows.size(), 0);
  for (size_t k = 0; k < m_order.size(); ++k)
    m_position[m_order[k]] = static_cast<uint32_t>(k);
  m_positions_valid = true;
}

// The first lookup after a reorder pays for a full rebuild of the position index.
std::optional<int> ResultList::RowOf(RowId id) const {
  if (!ValidSlot(id)) return std::nullopt;
  IndexPositions();
  return static_cast<int>(m_position[static_cast<size_t>(id - m_first_id)]);
}

FileFacts ResultList::FactsAt(int row) const {
  return ValidRow(row) ? At(row).file->Facts() : FileFacts{};
}

// An invalid row gives a default state.
DupState ResultList::DupStateAt(int row) const {
  if (!ValidRow(row)) return {};
  const Row& r = At(row);
  return {r.kind, r.group};
}

// `same` is taken before the change, so a call that only removes an own text still notifies. The
// state's own text is always dropped, so the cell shows the state again.
void ResultList::SetDupState(int row, DupState state) {
  if (!ValidRow(row)) return;
  const uint32_t slot = SlotOf(row);
  Row& r = m_rows[slot];
  const bool same =
      r.kind == state.kind && r.group == state.group && (r.own_texts & (1u << ColDupState)) == 0;
  r.kind = state.kind;
  r.group = state.group;
  DropOwnText(slot, r, ColDupState);
  if (!same && m_observer) m_observer->CellsChanged(row, row);
}

const RowDigestBytes* ResultList::DigestAt(int row) const {
  if (!ValidRow(row)) return nullptr;
  const Row& r = At(row);
  return (r.flags & kHasDigest) ? &r.digest : nullptr;
}

// Always notifies, even for an identical digest, and drops any own digest text.
void ResultList::SetDigest(int row, const RowDigestBytes& digest) {
  if (!ValidRow(row)) return;
  const uint32_t slot = SlotOf(row);
  Row& r = m_rows[slot];
  r.digest = digest;
  r.flags |= kHasDigest;
  DropOwnText(slot, r, ColDigest);
  if (m_observer) m_observer->CellsChanged(row, row);
}

// Returns without notifying when there is neither a digest nor an own digest text to remove.
void ResultList::ClearDigest(int row) {
  if (!ValidRow(row)) return;
  const uint32_t slot = SlotOf(row);
  Row& r = m_rows[slot];
  if (!(r.flags & kHasDigest) && (r.own_texts & (1u << ColDigest)) == 0) return;
  r.flags = static_cast<uint8_t>(r.flags & ~kHasDigest);
  DropOwnText(slot, r, ColDigest);
  if (m_observer) m_observer->CellsChanged(row, row);
}

// Numbers rows 1, 2, 3 and so on in display order, and drops own number texts so that the new
// numbers show.
void ResultList::Renumber() {
  if (m_order.empty()) return;
  for (size_t k = 0; k < m_order.size(); ++k) {
    Row& r = m_rows[m_order[k]];
    r.seq = static_cast<uint32_t>(k + 1);
    DropOwnText(m_order[k], r, ColSeq);
  }
  if (m_observer) m_observer->CellsChanged(0, RowCount() - 1);
}

// Walks slots and the id list together, so `candidates` must be ascending. With ids 10 to 13 and
// candidates {11, 13}, ids 11 and 13 become Candidate and 10 and 12 become None. Every row loses
// its group, digest, and own state and digest texts.
void ResultList::MarkCandidates(const std::vector<RowId>& candidates) {
  if (m_rows.empty()) return;
  size_t next = 0;
  for (uint32_t slot = 0; slot < m_rows.size(); ++slot) {
    Row& r = m_rows[slot];
    const RowId id = m_first_id + slot;
    while (next < candidates.size() && candidates[next] < id)
      ++next;
    const bool candidate = next < candidates.size() && candidates[next] == id;
    r.kind = candidate ? DupKind::Candidate : DupKind::None;
    r.group = 0;
    r.flags = static_cast<uint8_t>(r.flags & ~kHasDigest);
    DropOwnText(slot, r, ColDupState);
    DropOwnText(slot, r, ColDigest);
  }
  if (m_observer) m_observer->CellsChanged(0, RowCount() - 1);
}

// Names rows by id and always sets the state. A seq of 0 or a clear has_digest leaves that field
// as it was. One notification covers all rows, and colours are reported only when some row turned
// red and redraw is not locked.
void ResultList::ApplyRowUpdates(const std::vector<RowUpdate>& updates) {
  bool red = false;
  for (const RowUpdate& u : updates) {
    if (!ValidSlot(u.id)) continue;
    const uint32_t slot = static_cast<uint32_t>(u.id - m_first_id);
    Row& r = m_rows[slot];
    r.kind = u.state.kind;
    r.group = u.state.group;
    DropOwnText(slot, r, ColDupState);
    if (u.seq != 0) {
      r.seq = u.seq;
      DropOwnText(slot, r, ColSeq);
    }
    if (u.has_digest) {
      r.digest = u.digest;
      r.flags |= kHasDigest;
      DropOwnText(slot, r, ColDigest);
    }
    if (u.red) {
      r.flags |= kRed;
      red = true;
    }
  }
  if (m_observer && !m_rows.empty()) {
    m_observer->CellsChanged(0, RowCount() - 1);
    if (red && !m_redraw_locked) m_observer->ColoursChanged();
  }
}

// Takes the order as given, with no checks; ArrangeRows is the checked route. The position index
// is marked stale rather than rebuilt.
void ResultList::Reorder(std::vector<uint32_t> order) {
  m_order = std::move(order);
  m_positions_valid = false;
  if (m_observer) m_observer->RowsReordered();
}

// Accepts the ids only when they name every current row exactly once. A wrong count, an id
// ValidSlot rejects or a repeated id returns false and leaves the order untouched.
bool ResultList::ArrangeRows(const std::vector<RowId>& ids) {
  if (ids.size() != m_order.size()) return false;
  std::vector<uint32_t> order(ids.size());
  std::vector<bool> taken(ids.size(), false);
  for (size_t k = 0; k < ids.size(); ++k) {
    if (!ValidSlot(ids[k])) return false;
    const size_t slot = static_cast<size_t>(ids[k] - m_first_id);
    if (taken[slot]) return false;
    taken[slot] = true;
    order[k] = static_cast<uint32_t>(slot);
  }
  Reorder(std::move(order));
  return true;
}

namespace {

// A text key's first 16 bytes, big-endian, zero-padded: most comparisons end here without
// touching the full keys, which keeps a sort of a million rows in the cache.
struct TextPrefix {
  // Set for a text that could not be encoded, so that it sorts after every encoded one.
  bool unconverted;
  // The first eight bytes, as packed by PackBytes.
  uint64_t high;
  // Bytes eight to fifteen.
  uint64_t low;
};

// A byte of 0x80 or more belongs to a multi-byte character, which would need encoding.
bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Reads eight bytes starting at `from` as a big-endian number, padding with zeros past the end, so
// comparing numbers compares bytes: "ab" gives 0x6162000000000000. The padding makes "ab" and "ab"
// plus a zero byte pack alike, and the full comparison separates them.
uint64_t PackBytes(std::string_view bytes, size_t from) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) {
    v <<= 8;
    if (from + i < bytes.size()) v |= static_cast<unsigned char>(bytes[from + i]);
  }
  return v;
}

// A text in up to two pieces, compared as the one text they make: a path is its folder, then
// its last part, without a copy of the whole.
struct SplitText {
  std::string_view head;
  std::string_view tail;

  size_t size() const { return head.size() + tail.size(); }
  // Indexes across the seam: with head "dir/" and tail "f", At(4) is 'f'.
  unsigned char At(size_t i) const {
    return static_cast<unsigned char>(i < head.size() ? head[i] : tail[i - head.size()]);
  }
  // What follows the first `from` bytes.
  SplitText From(size_t from) const {
    // An offset past the end gives an empty text rather than failing.
    if (from <= head.size()) return {head.substr(from), tail};
    return {tail.substr(std::min(from - head.size(), tail.size())), {}};
  }
};

// Packs bytes as the overload above does, across the head and tail.
uint64_t PackBytes(const SplitText& text, size_t from) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) {
    v <<= 8;
    if (from + i < text.size()) v |= text.At(from + i);
  }
  return v;
}

// Byte by byte, as unsigned values; a text that ends first comes first.
int CompareSplit(SplitText a, SplitText b) {
  // Compares with memcmp chunk by chunk, moving to the tail when a head runs out, so where a text
  // is split never matters: {"ab", "c"} equals {"a", "bc"}.
  for (;;) {
    if (a.head.empty()) {
      if (a.tail.empty()) return b.size() == 0 ? 0 : -1;
      a = {a.tail, {}};
    }
    if (b.head.empty()) {
      if (b.tail.empty()) return 1;
      b = {b.tail, {}};
    }
    const size_t n = std::min(a.head.size(), b.head.size());
    if (int c = std::memcmp(a.head.data(), b.head.data(), n)) return c;
    a.head.remove_prefix(n);
    b.head.remove_prefix(n);
  }
}

// Stable sort of (key, row) pairs by key; ties keep their row order in both directions.
template <class Key, class Less>
std::vector<uint32_t> StableOrder(std::vector<std::pair<Key, uint32_t>>& keyed, bool ascending,
                                  Less less) {
  // Descending swaps the comparator's arguments rather than reversing the result, so equal keys
  // keep their earlier order: keys 2, 1, 2 at positions 0, 1, 2 sort descending to 0, 2, 1.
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

// Orders by the key type's own operator<.
template <class Key>
std::vector<uint32_t> StableOrder(std::vector<std::pair<Key, uint32_t>>& keyed, bool ascending) {
  return StableOrder(keyed, ascending,
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace

// Returns slots in sorted order without changing the list. Keys come from what each cell shows,
// own texts included, except where a row field gives the same order faster. An unknown kind sorts
// as text, and fewer than two rows or an invalid column return the current order.
std::vector<uint32_t> ResultList::SortedSlots(int column, int kind, bool ascending) const {
  if (kind != ByNumber && kind != ByDateTime) kind = ByText;
  const size_t n = m_order.size();
  if (n < 2 || column < 0 || column >= kColumnCount) return m_order;
  // Keys are made per position k of the current order; the result maps back to slots.
  std::vector<uint32_t> positions;
  // The fast paths that read row fields apply only when no row has an own text in the column.
  bool any_own = false;
  for (uint32_t slot : m_order) {
    if (m_rows[slot].own_texts & (1u << column)) {
      any_own = true;
      break;
    }
  }
  auto text_of = [&](size_t k, std::string& out) {
    out.clear();
    AppendCellText(static_cast<int>(k), column, out);
  };
  // Sizes sort by byte count, not by their formatted text.
  if (kind == ByNumber && column == ColSize) {
    std::vector<std::pair<uint64_t, uint32_t>> keyed(n);
    for (uint32_t k = 0; k < n; ++k)
      keyed[k] = {m_rows[m_order[k]].file->Bytes(), k};
    positions = StableOrder(keyed, ascending);
  } else if (kind == ByNumber) {
    std::vector<std::pair<double, uint32_t>> keyed(n);
    std::string text;
    for (uint32_t k = 0; k < n; ++k) {
      // The number becomes a double to share a key type with the values SortNumber gives.
      if (column == ColSeq && !any_own) {
        keyed[k] = {static_cast<double>(m_rows[m_order[k]].seq), k};
      } else {
        text_of(k, text);
        keyed[k] = {SortNumber(text), k};
      }
    }
    positions = StableOrder(keyed, ascending);
  } else if (kind == ByDateTime) {
    std::vector<std::pair<int64_t, uint32_t>> keyed(n);
    std::string text;
    for (uint32_t k = 0; k < n; ++k) {
      text_of(k, text);
      // A text that does not parse takes the lowest key, so it comes first ascending and last
      // descending.
      keyed[k] = {ParseDateTimeKey(text).value_or(std::numeric_limits<int64_t>::min()), k};
    }
    positions = StableOrder(keyed, ascending);
  } else if (column == ColDigest && !any_own) {
    // Lower-case hex orders as the bytes do; a row without a digest shows an empty text,
    // below every digest.
    std::vector<std::pair<std::array<uint64_t, 3>, uint32_t>> keyed(n);
    for (uint32_t k = 0; k < n; ++k) {
      const Row& r = m_rows[m_order[k]];
      if (!(r.flags & kHasDigest)) {
        // The leading 0 or 1 puts rows without a digest below every row with one. The other two
        // words hold the digest's bytes, which order as its lower-case hex does.
        keyed[k] = {{0, 0, 0}, k};
        continue;
      }
      const std::string_view bytes(reinterpret_cast<const char*>(r.digest.data()), 16);
      keyed[k] = {{1, PackBytes(bytes, 0), PackBytes(bytes, 8)}, k};
    }
    positions = StableOrder(keyed, ascending);
  } else {
    // Texts compare by their GB18030 bytes; a text that cannot be converted comes after every
    // converted one and compares by its own bytes.
    // An ASCII text is its own GB18030 encoding: a path or name is a view of the row's file,
    // other texts are made into a store of their own, and only the non-ASCII ones encoded.
    std::vector<SplitText> full(n);
    std::vector<std::string> made;
    std::vector<std::pair<TextPrefix, uint32_t>> keyed(n);
    Gb18030Encoder encoder;
    std::string text, bytes;
    std::vector<std::pair<uint32_t, size_t>> pending;  // position, index into made
    // The state column holds few distinct texts: each is encoded once.
    std::unordered_map<uint64_t, std::pair<size_t, bool>> state_keys;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t slot = m_order[k];
      const Row& r = m_rows[slot];
      const std::string* own = OwnText(slot, r, column);
      std::string_view view;
      bool have_view = false;
      if (own != nullptr) {
        view = *own;
        have_view = true;
      } else if (column == ColName) {
        view = r.file->Name();
        have_view = true;
      }
      bool converted = true;
      if (column == ColPath && own == nullptr && IsAscii(r.file->Folder()) &&
          IsAscii(r.file->Leaf())) {
        full[k] = {r.file->Folder(), r.file->Leaf()};
      } else if (have_view && IsAscii(view)) {
        full[k] = {view, {}};
      } else if (column == ColDupState && own == nullptr) {
        // The kind fills the high 32 bits and the group the low ones, so each shown state text has
        // one key.
        const uint64_t state = (static_cast<uint64_t>(r.kind) << 32) | r.group;
        auto it = state_keys.find(state);
        if (it == state_keys.end()) {
          text.clear();
          AppendOwnlessText(r, column, text);
          const bool ok = IsAscii(text) || encoder.Encode(text, bytes);
          // The store keeps the text itself when it is ASCII, its encoding when encoding
          // succeeded, and its original bytes otherwise.
          made.push_back(IsAscii(text) ? text : ok ? std::move(bytes) : text);
          bytes.clear();
          it = state_keys.emplace(state, std::make_pair(made.size() - 1, ok)).first;
        }
        converted = it->second.second;
        pending.emplace_back(k, it->second.first);
      } else {
        if (!have_view) {
          text.clear();
          AppendOwnlessText(r, column, text);
          view = text;
        }
        if (IsAscii(view)) {
          made.emplace_back(view);
        } else {
          converted = encoder.Encode(view, bytes);
          made.push_back(converted ? std::move(bytes) : std::string(view));
          bytes.clear();
        }
        pending.emplace_back(k, made.size() - 1);
      }
      // The prefix words are filled after the loop, once every text has its view.
      keyed[k] = {{!converted, 0, 0}, k};
    }
    for (const auto& [k, index] : pending)
      full[k] = {made[index], {}};  // views taken once the store no longer grows
    for (uint32_t k = 0; k < n; ++k) {
      // Two words give the first 16 bytes; CompareSplit runs only when they tie.
      keyed[k].first.high = PackBytes(full[k], 0);
      keyed[k].first.low = PackBytes(full[k], 8);
    }
    positions = StableOrder(keyed, ascending, [&](const auto& a, const auto& b) {
      const TextPrefix& x = a.first;
      const TextPrefix& y = b.first;
      // A converted text comes before an unconverted one.
      if (x.unconverted != y.unconverted) return y.unconverted;
      if (x.high != y.high) return x.high < y.high;
      if (x.low != y.low) return x.low < y.low;
      const int rest = CompareSplit(full[a.second].From(16), full[b.second].From(16));
      if (rest != 0) return rest < 0;
      // When both texts end within 16 bytes, both remainders are empty and length decides, putting
      // "ab" before "ab" plus a zero byte.
      return full[a.second].size() < full[b.second].size();
    });
  }
  // Keys were indexed by position in the current order; this turns each sorted position back into
  // its slot.
  for (uint32_t& p : positions)
    p = m_order[p];
  return positions;
}

// Trivial input returns without reordering or notifying.
void ResultList::SortByColumn(int column, int kind, bool ascending) {
  if (m_order.size() < 2 || column < 0 || column >= kColumnCount) return;
  Reorder(SortedSlots(column, kind, ascending));
}

// Gives the sorted order as ids, in the form ArrangeRows and FinishHeaderClick take.
std::vector<RowId> ResultList::SortedIds(int column, int kind, bool ascending) const {
  const std::vector<uint32_t> slots = SortedSlots(column, kind, ascending);
  std::vector<RowId> ids(slots.size());
  for (size_t k = 0; k < slots.size(); ++k)
    ids[k] = m_first_id + slots[k];
  return ids;
}

// A column without a sort kind, such as the check box column, does not sort on a header click.
std::optional<int> ResultList::HeaderSortKind(int column) {
  switch (column) {
    case ColSeq:
    case ColSize:
      return ByNumber;
    case ColCreated:
    case ColModified:
      return ByDateTime;
    case ColName:
    case ColPath:
    case ColDupState:
    case ColDigest:
      return ByText;
    default:
      return std::nullopt;
  }
}

// Sorts ascending when m_sort_toggle is clear. FinishHeaderClick flips the toggle on success, so
// successive clicks alternate. Because the ids are computed before they are applied, ArrangeRows
// rejects them if the row count has changed in between.
void ResultList::HeaderClick(int column, bool show_duplicates) {
  const std::optional<int> kind = HeaderSortKind(column);
  if (!kind) return;
  FinishHeaderClick(SortedIds(column, *kind, !m_sort_toggle), show_duplicates);
}

bool ResultList::FinishHeaderClick(const std::vector<RowId>& ids, bool show_duplicates) {
  if (!ArrangeRows(ids)) return false;
  m_sort_toggle = !m_sort_toggle;
  // Colours are keyed by display position, so they are cleared with the red flags once rows have
  // moved. Candidate and grouped rows are then repainted red when duplicates are shown.
  ClearCellColours();
  if (show_duplicates) {
    bool any = false;
    for (Row& r : m_rows) {
      switch (r.kind) {
        case DupKind::Candidate:
        case DupKind::Grouped:
          r.flags |= kRed;
          any = true;
          break;
        case DupKind::Unmarked:
        case DupKind::None:
        case DupKind::Unidentified:
        case DupKind::Unfinished:
          break;
      }
    }
    if (any && m_observer && !m_redraw_locked) m_observer->ColoursChanged();
  }
  return true;
}

// The colour key is the display row times kColumnCount plus the column: row 3, column 2 gives 3 ×
// kColumnCount + 2.
size_t ResultList::ColourSlotOf(int row, int column) const {
  if (!ValidRow(row) || column < 0 || column >= kColumnCount) return kNoSlot;
  return static_cast<size_t>(row) * kColumnCount + static_cast<size_t>(column);
}

// A missing background means the list's own. m_colour_slots maps each key to a one-based index
// into m_colours. A plain colour removes the entry, and since erasing shifts later entries, the
// index map is rebuilt from scratch. The observer is notified unless redraw is locked.
void ResultList::SetCellColour(int row, int column, Colour text, std::optional<Colour> background) {
  Colour bg = background.value_or(kListBackgroundColour);
  const size_t at = ColourSlotOf(row, column);
  if (at == kNoSlot) return;
  // A plain cell of a row painted red keeps an entry of its own, so the row's red does not
  // show through.
  const bool painted = (At(row).flags & kRed) && column >= ColSeq && column <= ColDupState;
  const bool plain = text == kListTextColour && bg == kListBackgroundColour && !painted;
  auto it = m_colour_slots.find(at);
  if (it != m_colour_slots.end()) {
    if (plain) {
      m_colours.erase(m_colours.begin() + static_cast<std::ptrdiff_t>(it->second - 1));
      m_colour_slots.clear();
      for (size_t i = 0; i < m_colours.size(); ++i)
        m_colour_slots[ColourSlotOf(m_colours[i].row, m_colours[i].column)] =
            static_cast<uint32_t>(i + 1);
    } else {
      m_colours[it->second - 1].text = text;
      m_colours[it->second - 1].background = bg;
    }
  } else if (!plain) {
    m_colours.push_back({row, column, text, bg});
    m_colour_slots[at] = static_cast<uint32_t>(m_colours.size());
  }
  if (m_observer && !m_redraw_locked) m_observer->ColoursChanged();
}

// Also clears red flags, and notifies only when something had been coloured.
void ResultList::ClearCellColours() {
  bool any = !m_colours.empty();
  m_colours.clear();
  m_colour_slots.clear();
  for (Row& r : m_rows) {
    if (r.flags & kRed) {
      r.flags = static_cast<uint8_t>(r.flags & ~kRed);
      any = true;
    }
  }
  if (any && m_observer) m_observer->ColoursChanged();
}

// Lookup order is the explicit entry, then red for a red row's columns from number to state, then
// the plain colours.
CellColour ResultList::ColourOf(int row, int column) const {
  const size_t at = ColourSlotOf(row, column);
  if (at != kNoSlot) {
    auto it = m_colour_slots.find(at);
    if (it != m_colour_slots.end()) return m_colours[it->second - 1];
    if ((At(row).flags & kRed) && column >= ColSeq && column <= ColDupState)
      return {row, column, kColourRed, kListBackgroundColour};
  }
  return {row, column, kListTextColour, kListBackgroundColour};
}

// Red covers the columns from the number to the state, as ColourOf shows.
void ResultList::PaintRowRed(int row) {
  if (!ValidRow(row)) return;
  At(row).flags |= kRed;
  if (m_observer && !m_redraw_locked) m_observer->ColoursChanged();
}

// Locks are not counted, so one UnlockRedraw ends any number of LockRedraw calls.
void ResultList::LockRedraw() {
  if (m_redraw_locked) return;
  m_redraw_locked = true;
  if (m_observer) m_observer->RedrawLocked(true);
}

// Colour changes held back while locked are reported once here, whether or not any happened.
void ResultList::UnlockRedraw() {
  if (!m_redraw_locked) return;
  m_redraw_locked = false;
  if (m_observer) {
    m_observer->RedrawLocked(false);
    m_observer->ColoursChanged();
  }
}

}  // namespace quelvane
