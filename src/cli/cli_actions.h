#pragma once

#include <stop_token>

#include "cli/cli_options.h"
#include "cli/cli_view.h"
#include "results/result_list.h"

namespace quelvane {

// Runs the one file action the options name (or its dry run) on the rows of the find, with the
// keep rule and protected folders of the options. Returns 0 when nothing failed, 1 when a file
// failed or was skipped. A stop request ends the action between files. The rows and their
// ticks are as they were when it returns (a dry run of a move changes ticks while it plans).
int RunFileAction(const CliOptions& options, ResultList& list, CliView& view,
                  std::stop_token stop = {});

// Puts back the files of the last removal to the trash (after the view's question). Returns 0
// when every file came back or there was nothing to put back, 1 when some file could not come
// back (each is named on standard error). A stop request ends it between files.
int RunUndo(CliView& view, std::stop_token stop = {});

}  // namespace quelvane
