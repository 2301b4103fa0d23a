#pragma once
// What a command that removes or moves the ticked files may act on, and what it must check
// first. A file under a protected folder is passed over and counted. A ticked file of a
// duplicate group that keeps another of its files is compared byte for byte with a copy that
// stays before it goes, so that a file edited since the search is never taken for a copy; a
// group whose every file is ticked goes whole, and is counted, so the confirmation can say so.
#include <string>
#include <vector>

#include "fileops/kept_choices.h"
#include "fileops/protected_folders.h"
#include "platform/file_facts.h"
#include "platform/folder_cache.h"
#include "platform/failure.h"
#include "results/result_list.h"

namespace quelvane {

struct RemovalStep {
  int row = -1;
  RowId id = 0;
  std::string path;
  FileFacts facts;
  std::string stays;  // a file of its group that stays; empty when there is none to compare
  FileFacts stays_facts;
};

struct RemovalPlan {
  std::vector<RemovalStep> steps;  // the ticked rows that may be acted on, top to bottom
  int ticked = 0;                  // every ticked row, protected ones included
  int protected_files = 0;         // ticked rows under a protected folder: passed over
  int emptied_groups = 0;          // duplicate groups whose every file would go
};

// The plan for the ticked rows.
RemovalPlan PlanRemoval(const ResultList& list, const KeptChoices& choices);
// The plan for one row (the row menu's delete), as if it alone were ticked.
RemovalPlan PlanRemovalOfRow(const ResultList& list, int row, const KeptChoices& choices);

// Before a step's file goes: ok when it has no copy to be compared with, when the copy is
// another name of the same file, or when the two hold the same bytes and both are still the
// files that were listed.
Failure CheckAgainstStayingCopy(FolderCache& sources, const RemovalStep& step);

// "其中受保护的文件：" + P + "个。" for a final message, or nothing when no file was passed over.
std::string ProtectedNote(int protected_files);

}  // namespace quelvane
