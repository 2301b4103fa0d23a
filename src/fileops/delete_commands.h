#pragma once
// The three delete commands. Each deletion reaches the file from the list's search root and first
// checks that its name still holds the very file the row was found as (a regular file with all
// the row's facts: a new file that inherited the inode number of a deleted one differs in its
// times); anything else is left alone and counted. The rows themselves are left as they are.

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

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
  std::vector<Failure> failures;
};

struct DeleteStep {
  std::string path;
  FileFacts facts;   // the row's
  std::string kept;  // delete-duplicates: the file of the group that stays; else empty
  FileFacts kept_facts;
};

// What the commands would delete, in order; touches nothing.
std::vector<DeleteStep> PlanDeleteChecked(const ResultList& list);
// Every row of a group below its topmost row, with that topmost row's file as the one kept.
// Groups are the rows' duplicate states; the texts they show play no part.
std::vector<DeleteStep> PlanDeleteDuplicates(const ResultList& list);

// The commands. Each asks through View::ShowMessage and acts only on OK. A stop request ends
// a run between files.
DeleteReport DeleteCheckedFiles(const ResultList& list, View& view, std::stop_token stop = {});
DeleteReport DeleteDuplicateFiles(const ResultList& list, View& view, std::stop_token stop = {});
DeleteReport DeleteCurrentFile(const ResultList& list, View& view);

}  // namespace quelvane
