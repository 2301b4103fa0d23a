#pragma once
// Which copy of each duplicate group stays. A keep rule, one for the whole list, picks the row
// that stays; files under a protected folder always stay. The plan is made from the rows alone,
// before any file is touched, and says for every grouped row whether it stays or may go, and
// for each that may go, a row of its group that stays (the copy to compare it with before it
// is removed).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fileops/protected_folders.h"
#include "results/result_list.h"

namespace quelvane {

enum class KeepRule {
  First,         // the topmost row of each run of a group, as the list stands
  Newest,        // the latest modification time of the group
  Oldest,        // the earliest modification time of the group
  ShortestPath,  // the shortest path (in bytes) of the group
  LongestPath,   // the longest path (in bytes) of the group
};

// Every rule, in the order a choice box lists them; First is the default.
const std::vector<KeepRule>& AllKeepRules();
// The caption the window shows ("列表中第一个", ...) and the command-line name ("first", ...).
std::string_view KeepRuleCaption(KeepRule rule);
std::string_view KeepRuleName(KeepRule rule);
// The rule a caption or a name stands for, compared byte for byte; nothing for another text.
std::optional<KeepRule> KeepRuleFromCaption(std::string_view caption);
std::optional<KeepRule> KeepRuleFromName(std::string_view name);

enum class KeepRole : uint8_t {
  Ungrouped,  // in no duplicate group: the plan says nothing about it
  Kept,       // stays
  Removable,  // a duplicate of a row that stays
};

struct KeepEntry {
  RowId id = 0;  // the row's identity, to find it again after the list was sorted
  KeepRole role = KeepRole::Ungrouped;
  bool is_protected = false;  // grouped and under a protected folder (always Kept)
  int compare_row = -1;       // Removable: the row of its group that stays to compare it with
  RowId compare_id = 0;       // and that row's identity
};

struct KeepPlan {
  KeepRule rule = KeepRule::First;
  // One entry per row of the list at planning time, by row index.
  std::vector<KeepEntry> rows;
  int kept = 0;       // grouped rows that stay
  int removable = 0;  // grouped rows that may go

  bool IsRemovable(int row) const;
  // The rows that may go, top to bottom as the list stood.
  std::vector<int> RemovableRows() const;
};

// The plan for the list as it stands.
// First: the rows are walked from the top, remembering a group; a grouped row of the
// remembered group is a duplicate, any other grouped row is remembered and stays, and rows in
// no group leave the memory as it is, so each run of a group (as a sort may have split it)
// keeps its topmost row. The other rules take each group whole, wherever its rows stand, and
// keep the best row by the rule; a tie goes to the topmost row.
// Where a group (or, for First, a run) holds protected files, all of those stay and the
// others may go; one whose files are all protected stays whole. A removable row is compared
// with the row the rule picks when that one stays, else with the protected row it likes best.
KeepPlan PlanKeep(const ResultList& list, KeepRule rule, const ProtectedFolders& protect);

// Ticks every row the plan lets go and unticks every other row, so that the copy, move and
// delete commands act on exactly the duplicates. Rows are found by their identities, so a sort
// after planning does not matter; a row the plan does not know is unticked.
void TickByRule(ResultList& list, const KeepPlan& plan);

// The bytes that removing every removable file would give back. A file's bytes come free only
// with its last name: removable rows are taken together by device and inode, and an inode
// counts once, when the names of it being removed are as many as its links. Each such inode
// is looked at once, from the list's search root, for its link count; one that no longer is
// the file that was listed counts nothing.
uint64_t FreedBytes(const ResultList& list, const KeepPlan& plan);

}  // namespace quelvane
