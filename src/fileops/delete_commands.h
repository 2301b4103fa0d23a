#pragma once
// The three delete commands. Each deletion reaches the file from the list's search root and first
// checks that its name still holds the very file the row was found as (a regular file with all
// the row's facts: a new file that inherited the inode number of a deleted one differs in its
// times); anything else is left alone and counted. The rows themselves are left as they are.

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "fileops/kept_choices.h"
#include "platform/file_facts.h"
#include "platform/fs_ops.h"
#include "results/result_list.h"
#include "view/view.h"

namespace quelvane {

struct DeleteReport {
  bool confirmed = false;  // false when the user cancelled (or there was nothing to ask about)
  int listed = 0;          // files the command set out to delete
  int deleted = 0;
  int failed = 0;        // listed but not deleted: changed, gone, or refused by the system
  bool stopped = false;  // a stop request ended the run early; the counts are those so far
  int protected_files = 0;  // ticked files under a protected folder, passed over
  std::vector<Failure> failures;
  std::vector<RowId> finished;  // the rows whose file was deleted
};

struct DeleteStep {
  std::string path;
  FileFacts facts;   // the row's
  std::string kept;  // delete-duplicates: the file of the group that stays; else empty
  FileFacts kept_facts;
  RowId id = 0;  // the row's
};

// What the commands would delete, in order; touches nothing.
std::vector<DeleteStep> PlanDeleteChecked(const ResultList& list);
// Every file of a group that the keep rule and the protected folders let go, with the file of
// its group that stays as the one kept; by default (the first rule, no protected folders)
// every row of a group below the topmost row of its run. Groups are the rows' duplicate
// states; the texts they show play no part.
std::vector<DeleteStep> PlanDeleteDuplicates(const ResultList& list,
                                             const KeptChoices& choices = {});

// The commands. Each asks through View::ShowMessage and acts only on OK. A stop request ends
// a run between files. No file under a protected folder is deleted: the ticked ones are
// passed over and counted. A ticked file of a duplicate group that keeps another of its files
// goes only when it still equals a copy that stays (see removal_plan.h).
DeleteReport DeleteCheckedFiles(const ResultList& list, View& view, std::stop_token stop = {},
                                const KeptChoices& choices = {});
DeleteReport DeleteDuplicateFiles(const ResultList& list, View& view, std::stop_token stop = {},
                                  const KeptChoices& choices = {});
DeleteReport DeleteCurrentFile(const ResultList& list, View& view,
                               const KeptChoices& choices = {});

}  // namespace quelvane
