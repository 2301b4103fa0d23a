#pragma once
// Copy and move of the ticked rows' files into the target directory. Nothing already in the
// target is ever replaced: a taken name sends the file to the clash name, then to numbered
// clash names. The rows themselves are left as they are.

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "fileops/kept_choices.h"
#include "platform/fs_ops.h"
#include "results/result_list.h"
#include "view/view.h"

namespace quelvane {

struct TransferReport {
  bool ran = false;      // false when the target was empty or not a directory
  bool stopped = false;  // a stop request ended the run early; the counts are those so far
  int checked = 0;       // ticked rows handled, each counted whether or not its file went
  int clashes = 0;       // files that went in under a clash name: their own was taken
  int done = 0;
  int failed = 0;
  int protected_files = 0;  // a move: ticked files under a protected folder, left in place
  std::vector<Failure> failures;  // with the source paths, in row order
  std::vector<RowId> finished;    // a move: the rows whose file went into the target
};

// The button commands. The target folder is the front end's, as given, and is opened once; each
// listed file is reached from the list's search root and must still be the file that was listed
// (anything else fails and is counted). A stop request ends the run between files, or within a
// large copy, which then leaves nothing behind; the summary then gives the counts so far.
// A move leaves every file under a protected folder where it is (counted), and moves a ticked
// duplicate whose group keeps another file only while it equals a copy that stays.
TransferReport CopyToTarget(const ResultList& list, const std::string& target, View& view,
                            std::stop_token stop = {});
TransferReport MoveToTarget(const ResultList& list, const std::string& target, View& view,
                            std::stop_token stop = {}, const KeptChoices& choices = {});

// The message for a target the commands cannot use: empty, or not an existing directory.
std::optional<std::string> TargetProblem(const std::string& target);

enum class TransferKind { Copy, Move };

struct TransferStep {
  std::string source;
  std::string destination;  // empty when the row would fail or stays where it is
  bool clash = false;
  bool is_protected = false;  // a move passes it over: it lies under a protected folder
  std::string stays;          // a move: the copy of its group it is compared with first
  Failure failure;            // why the row would fail
};

// What CopyToTarget or MoveToTarget would do with the ticked rows now, given what the target
// holds; touches nothing. Two rows of one name get the names the real run would give them. A
// row fails (with why) when its source is not the listed file, when the target is on a file
// system mounted read-only or this user may not write in it, or when its name in the target
// would be longer than a name may be. A move of a file that already lies in the target folder
// leaves it where it is (its destination is its own path).
// A move follows the protected folders as MoveToTarget does: a protected row's step says so and
// takes no name in the target.
std::vector<TransferStep> PlanTransfer(const ResultList& list, const std::string& target,
                                       TransferKind kind, const KeptChoices& choices = {});

}  // namespace quelvane
