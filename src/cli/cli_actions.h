#pragma once

#include <stop_token>

#include "cli/cli_options.h"
#include "cli/cli_view.h"
#include "results/result_list.h"

namespace quelvane {

// Runs the one file action the options name (or its dry run) on the rows of the find.
// Returns 0 when nothing failed, 1 when a file failed or was skipped. A stop request ends the
// action between files.
int RunFileAction(const CliOptions& options, const ResultList& list, CliView& view,
                  std::stop_token stop = {});

}  // namespace quelvane
