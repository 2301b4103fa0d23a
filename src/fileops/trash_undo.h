#pragma once
// The record of the last removal to the trash, and putting it back. The window and the
// command-line tool share one record, $XDG_STATE_HOME/quelvane/last-trash
// (~/.local/state/quelvane/last-trash by default): a later removal to the trash replaces it,
// an undo puts its files back at their old paths and keeps only those it could not.
//
// The record file: a first line "quelvane-last-trash 1", then one line per file, its fields
// separated by a tab: the old path, the trash folder, the name in files/, and the file's facts
// after it went to the trash as decimal numbers separated by blanks (bytes, device, inode,
// modification seconds and nanoseconds, change seconds and nanoseconds, 1 or 0 for a birth
// time, birth seconds and nanoseconds). In the texts a backslash, a tab and a newline are
// written as \\, \t and \n; every other byte is kept as it is.

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/trash.h"
#include "view/view.h"

namespace quelvane {

struct UndoReport {
  int restored = 0;
  int failed = 0;
  bool stopped = false;    // a stop request ended the run early; the counts are those so far
  bool confirmed = false;  // false when there was nothing to undo or the user cancelled
  std::vector<Failure> failures;
};

// Where the record is kept; empty when no home folder is known.
std::string TrashRecordPath();

// Replaces the record with these files (an empty list clears it). Written to a temporary file
// that is flushed and renamed into place; the folders it needs are made with mode 0700. Only
// a regular file is ever replaced.
Failure SaveTrashRecord(const std::vector<TrashedEntry>& entries);

// The files of the record; empty when there is none or it cannot be read as a whole.
std::vector<TrashedEntry> LoadTrashRecord();

// Removes the record; a missing one is not an error.
Failure ClearTrashRecord();

// The files the record holds, for enabling the undo button.
int PendingUndo();

// The record as its file holds it, and back; Parse gives nothing for a text that is not a
// whole record.
std::string TrashRecordText(const std::vector<TrashedEntry>& entries);
std::optional<std::vector<TrashedEntry>> ParseTrashRecord(const std::string& text);

// Asks, then puts back every file of the record, stopping between files on a stop request,
// and says how many came back. The record keeps the files that could not be put back but
// still wait in the trash.
UndoReport UndoLastTrash(View& view, std::stop_token stop = {});

}  // namespace quelvane
