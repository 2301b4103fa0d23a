/*
 * Works out which ticked rows a delete command may act on. Plan passes over the rows three times.
 * The first marks protected rows and gathers every grouped row by its group number. The second
 * picks, per group, the row a going file is compared with, preferring the keep rule's kept row.
 * The third turns each ticked, unprotected row into a step that carries that row's path and facts.
 * CheckAgainstStayingCopy is then called on each step before its file goes.
 */
#include "fileops/removal_plan.h"

#include <map>

#include "platform/fs_ops.h"
#include "platform/text.h"

namespace quelvane {
namespace {

// Every grouped row by its group, and which of them would stay.
struct GroupRows {
  std::vector<int> rows;
  int staying = -1;  // the row compared with: the rule's kept row when it stays, else the first
  bool any_staying = false;
};

RemovalPlan Plan(const ResultList& list, const std::vector<bool>& ticked,
                 const KeptChoices& choices) {
  RemovalPlan plan;
  const ProtectedFolders protect(choices.protected_folders);
  const int rows = list.RowCount();
  std::vector<bool> is_protected(static_cast<size_t>(rows), false);
  std::map<uint32_t, GroupRows> groups;
  bool any_grouped_ticked = false;
  for (int row = 0; row < rows; ++row) {
    const DupState state = list.DupStateAt(row);
    const bool grouped = state.kind == DupKind::Grouped;
    // Grouped rows are gathered even when unticked, because one of them may be the copy that
    // stays; rows that are neither are never examined.
    if (!ticked[static_cast<size_t>(row)] && !grouped) continue;
    // With no existing protected folder nothing is looked up, and every row stays unprotected.
    if (!protect.ProtectsNothing()) {
      is_protected[static_cast<size_t>(row)] = protect.IsProtected(list.CellText(row, ColPath));
    }
    if (grouped) {
      groups[state.group].rows.push_back(row);
      any_grouped_ticked = any_grouped_ticked || ticked[static_cast<size_t>(row)];
    }
  }
  // The rule's own choice of the copy that stays is the one compared with, where it stays.
  KeepPlan keep;
  // The keep rule runs only when some grouped row is ticked; otherwise keep.rows is empty, and the
  // index test below falls back to the first staying row.
  if (any_grouped_ticked) keep = PlanKeep(list, choices.rule, protect);
  for (auto& [number, group] : groups) {
    int first_staying = -1;
    for (int row : group.rows) {
      // A ticked but protected row stays, so it can be compared with. For example, in group rows
      // 3, 5 and 8 with 3 and 5 ticked and 5 protected, staying becomes 5, or 8 if the rule kept 8
      // and not 5.
      const bool goes = ticked[static_cast<size_t>(row)] && !is_protected[static_cast<size_t>(row)];
      if (goes) continue;
      if (first_staying < 0) first_staying = row;
      const size_t index = static_cast<size_t>(row);
      if (group.staying < 0 && index < keep.rows.size() && keep.rows[index].role == KeepRole::Kept)
        group.staying = row;
    }
    if (group.staying < 0) group.staying = first_staying;
    group.any_staying = first_staying >= 0;
    // Such a group has no copy to compare with, so its steps keep an empty stays.
    if (!group.any_staying) ++plan.emptied_groups;
  }
  for (int row = 0; row < rows; ++row) {
    if (!ticked[static_cast<size_t>(row)]) continue;
    ++plan.ticked;
    if (is_protected[static_cast<size_t>(row)]) {
      ++plan.protected_files;
      continue;
    }
    RemovalStep step{row, list.IdAt(row), list.CellText(row, ColPath), list.FactsAt(row), {}, {}};
    const DupState state = list.DupStateAt(row);
    if (state.kind == DupKind::Grouped) {
      // Every grouped row was entered in the first pass, so this finds its existing group.
      const GroupRows& group = groups[state.group];
      if (group.any_staying) {
        step.stays = list.CellText(group.staying, ColPath);
        step.stays_facts = list.FactsAt(group.staying);
      }
    }
    plan.steps.push_back(std::move(step));
  }
  return plan;
}

}  // namespace

RemovalPlan PlanRemoval(const ResultList& list, const KeptChoices& choices) {
  std::vector<bool> ticked(static_cast<size_t>(list.RowCount()));
  for (int row = 0; row < list.RowCount(); ++row)
    ticked[static_cast<size_t>(row)] = list.IsRowChecked(row);
  return Plan(list, ticked, choices);
}

RemovalPlan PlanRemovalOfRow(const ResultList& list, int row, const KeptChoices& choices) {
  std::vector<bool> ticked(static_cast<size_t>(list.RowCount()));
  // A row out of range leaves nothing ticked, which gives an empty plan.
  if (row >= 0 && row < list.RowCount()) ticked[static_cast<size_t>(row)] = true;
  return Plan(list, ticked, choices);
}

Failure CheckAgainstStayingCopy(FolderCache& sources, const RemovalStep& step) {
  if (step.stays.empty()) return Failure::Ok();
  // Another name of the very file: its bytes stay with the name that is kept.
  if (step.stays_facts.Identity() == step.facts.Identity()) return Failure::Ok();
  Failure same = CompareListedFiles(sources, step.stays, step.stays_facts, step.path, step.facts);
  // Only a failure is passed through About with the path of the file that would go.
  return same.ok() ? same : same.About(step.path);
}

std::string ProtectedNote(int protected_files) {
  // Zero yields empty text, so a caller can append the note without testing the count.
  if (protected_files <= 0) return {};
  return "其中受保护的文件：" + ToDecimal(protected_files) + "个。";
}

}  // namespace quelvane
