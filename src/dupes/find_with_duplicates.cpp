#include "dupes/find_with_duplicates.h"

namespace quelvane {

FindCommand::HandOff DuplicateHandOff(FindCommand& find, ResultList& list, View& view,
                                      Dispatcher& dispatcher, HashWorkerPool& pool,
                                      DuplicatePassOptions options) {
  return [&find, &list, &view, &dispatcher, &pool, options](const FindReport& walk,
                                                            std::stop_token stop) {
    DuplicatePassOptions pass = options;
    pass.stop = std::move(stop);
    pass.on_finished = [&find, walk, then = options.on_finished](const DuplicatePassReport& r) {
      if (then) then(r);
      FindReport report = walk;
      report.stopped = r.cancelled;
      find.FinishFind(report);
    };
    FindDuplicateCandidates(list, view, dispatcher, pool, std::move(pass));
  };
}

}  // namespace quelvane
