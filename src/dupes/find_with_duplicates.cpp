#include "dupes/find_with_duplicates.h"

#include <string>
#include <utility>

#include "dupes/digest_cache.h"

namespace quelvane {

FindCommand::HandOff DuplicateHandOff(FindCommand& find, ResultList& list, View& view,
                                      Dispatcher& dispatcher, HashWorkerPool& pool,
                                      DuplicatePassOptions options) {
  return [&find, &list, &view, &dispatcher, &pool, options](const FindReport& walk,
                                                            std::stop_token stop) {
    DuplicatePassOptions pass = options;
    pass.stop = std::move(stop);
    pass.unreadable_dirs = walk.unreadable_dirs;
    pass.on_finished = [&find, walk, then = options.on_finished](const DuplicatePassReport& r) {
      if (then) then(r);
      FindReport report = walk;
      report.stopped = r.cancelled;
      find.FinishFind(report);
    };
    FindDuplicateCandidates(list, view, dispatcher, pool, std::move(pass));
  };
}

void RunFindWithDuplicates(FindCommand& find, const std::string& search_dir,
                           const FilterSettings& settings, ResultList& list, View& view,
                           Dispatcher& dispatcher, HashWorkerPool& pool,
                           DuplicatePassOptions options, FindCommand::Finished finished) {
  std::function<void()> listed;
  if (!find.Running() && settings.ShowDuplicates && options.cache && !search_dir.empty()) {
    // Opened while the folder is walked, and the last pass's outcome read. Its entries under
    // the folder are read once the walk has listed every folder (while it looks at the last of
    // its files, and then beside the pass's planning, rather than taking a core from the walk),
    // unless an outcome was found, which the pass most likely takes instead: then only if it
    // does not.
    options.outcome_ahead = std::make_shared<OutcomeReadAhead>(options.cache, search_dir, pool);
    options.outcome_ahead->Start();
    options.read_ahead = std::make_shared<CacheReadAhead>(options.cache, search_dir, pool);
    listed = [read_ahead = options.read_ahead, outcome = options.outcome_ahead] {
      if (!outcome->Found()) read_ahead->Start();
    };
  }
  find.Run(search_dir, settings,
           DuplicateHandOff(find, list, view, dispatcher, pool, std::move(options)),
           std::move(finished), std::move(listed));
}

}  // namespace quelvane
