#pragma once

#include "dupes/duplicate_pass.h"
#include "search/find_command.h"

namespace quelvane {

// The step a find hands over to when ShowDuplicates is on, for every front end: the duplicate
// pass runs with the find's stop token and, once it is over (grouped, without candidates, or
// stopped), ends the find through FinishFind. options.on_finished, when given, runs first.
// find, list, view, dispatcher and pool must outlive the pass.
FindCommand::HandOff DuplicateHandOff(FindCommand& find, ResultList& list, View& view,
                                      Dispatcher& dispatcher, HashWorkerPool& pool,
                                      DuplicatePassOptions options = {});

}  // namespace quelvane
