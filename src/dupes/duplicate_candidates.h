#pragma once

#include <cstdint>
#include <vector>

#include "dupes/file_hashing.h"
#include "results/result_list.h"

namespace quelvane {

// Candidates of one byte count: files[first .. first + count).
struct SizeGroup {
  uint32_t first = 0;
  uint32_t count = 0;
};

struct CandidateSet {
  // Ascending by byte count, in list order within one count.
  std::vector<HashTarget> files;
  std::vector<SizeGroup> groups;
  // Rows left out because an earlier row is the same file (a hard link, or reached twice).
  int64_t same_file_rows = 0;
};

// The workers' copy of a row: its identity, its path and the facts the find recorded.
HashTarget HashTargetOf(const ResultList& list, int row);
HashTarget HashTargetOf(RowId id, const FoundFile& file);

// What the marking decides, worked out from the rows alone (on a worker): the list's order by
// exact byte count (stable, ascending) and the candidates. A row is a candidate when another
// row has its byte count and it is not a file an earlier row of that order already names (its
// device and inode; a hard link, or the same file reached twice).
struct CandidatePlan {
  std::vector<RowId> size_order;  // every row
  std::vector<RowId> candidates;  // the rows of set.files by identity, ascending
  CandidateSet set;
};
CandidatePlan PlanCandidates(const RowFiles& rows);

// On the owning thread: puts the list in the plan's order, empties every ColDigest, and marks
// ColDupState "加入识别" for the candidates and "无" for every other row. False, with nothing
// changed, when the list no longer holds exactly the rows the plan was made from.
bool ApplyCandidateMarks(ResultList& list, const CandidatePlan& plan);

// Both at once, on the owning thread. Returns the copy of the candidates that the workers hash.
CandidateSet MarkDuplicateCandidates(ResultList& list);

}  // namespace quelvane
