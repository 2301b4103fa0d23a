#pragma once

#include "dupes/duplicate_pass.h"
#include "search/find_command.h"

namespace quelvane {

// The step a find hands over to when ShowDuplicates is on, for every front end: the duplicate
// pass runs with the find's stop token and, once it is over (grouped, without candidates, or
// stopped), ends the find through FinishFind. options.on_finished, when given, runs first;
// the rest of options (keep_on_stop, on_bytes, the cache, ...) go to the pass as given.
// find, list, view, dispatcher and pool must outlive the pass.
FindCommand::HandOff DuplicateHandOff(FindCommand& find, ResultList& list, View& view,
                                      Dispatcher& dispatcher, HashWorkerPool& pool,
                                      DuplicatePassOptions options = {});

// Starts a find with the duplicate hand-off above. When the find goes on to the duplicate pass
// and the pass has a digest cache, the cache is opened on the pool while the folder is walked,
// and its entries under the search folder are read into memory from the moment the walk has
// listed every folder, so that the pass's lookup waits for no disk.
void RunFindWithDuplicates(FindCommand& find, const std::string& search_dir,
                           const FilterSettings& settings, ResultList& list, View& view,
                           Dispatcher& dispatcher, HashWorkerPool& pool,
                           DuplicatePassOptions options, FindCommand::Finished finished = {});

}  // namespace quelvane
