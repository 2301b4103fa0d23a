#include "cli/cli_run.h"

#include <unistd.h>

#include <iostream>
#include <optional>

#include "cli/cli_actions.h"
#include "cli/cli_signals.h"
#include "cli/cli_view.h"
#include "cli/list_file.h"
#include "cli/output.h"
#include "dupes/digest_cache.h"
#include "dupes/duplicate_grouper.h"
#include "dupes/find_with_duplicates.h"
#include "fileops/export/export_command.h"
#include "fileops/export/workbook.h"
#include "fileops/keep_rules.h"
#include "platform/text.h"
#include "results/result_list.h"
#include "search/find_command.h"
#include "view/event_loop.h"

namespace quelvane {
namespace {

// The list to standard output or -o FILE; a failed write says why on standard error.
bool WriteList(const CliOptions& o, const ResultList& list, const std::string& summary,
               std::optional<uint64_t> freed_bytes, std::stop_token stop) {
  // "-" names standard output, as it does for other tools.
  const std::string file = o.output == "-" ? std::string() : o.output;
  Failure written = WriteListFile(
      file,
      [&](std::ostream& out) {
        if (o.format == "json") {
          WriteJson(out, list, summary, o.dupes, freed_bytes);
        } else {
          WriteTsv(out, list);
        }
      },
      stop);
  if (written.ok()) return true;
  if (written.reason != FailureReason::Cancelled) {
    const std::string where = file.empty() ? std::string("标准输出") : file;
    std::cerr << "quelvane-cli: 无法写入" << TsvEscape(where) << "：" << FailureText(written)
              << "\n";
  }
  return false;
}

// The workbook of --export; false when it could not be written.
bool ExportList(const CliOptions& o, const ResultList& list, std::stop_token stop) {
  if (o.export_path.empty() || stop.stop_requested()) return true;
  size_t cut_cells = 0;
  Failure written = ExportListTo(o.export_path, list, stop, &cut_cells);
  if (!written.ok() && written.reason != FailureReason::Cancelled) {
    std::cerr << ExportFailureMessage(written) << "\n";
    return false;
  }
  if (written.ok() && cut_cells > 0) std::cerr << ExportDoneMessage(cut_cells) << "\n";
  return true;
}

// After a duplicate search, the keep rule's plan, made before any file is touched: the space
// its removals would free (said on standard error unless -q; returned for the JSON list) and,
// with --only-dupes, the ticks on exactly the files it would remove, so that the action takes
// those and no others. Nothing without --dupes, and nothing when neither is asked for:
// counting the space looks at every file that would go.
std::optional<uint64_t> ApplyKeepRule(const CliOptions& o, ResultList& list) {
  if (!o.dupes) return std::nullopt;
  const bool freed_wanted = !o.quiet || o.format == "json";
  if (!freed_wanted && !o.only_dupes) return std::nullopt;
  const KeptChoices choices = ChoicesFromOptions(o);
  const KeepPlan plan = PlanKeep(list, choices.rule, ProtectedFolders(choices.protected_folders));
  if (o.only_dupes) TickByRule(list, plan);
  if (!freed_wanted) return std::nullopt;
  const uint64_t freed = FreedBytes(list, plan);
  if (!o.quiet) std::cerr << "可释放空间：" << FormatSizeText(freed) << "\n";
  return freed;
}

const char* const kCacheUnavailable = "MD5缓存不可用，本次查找不使用缓存。\n";

// The digest cache for --dupes, unless --no-cache. One that cannot be opened is said once on
// standard error; the find then goes on without it and the exit status does not change.
std::shared_ptr<DigestCache> OpenDigestCache(const CliOptions& o) {
  if (!o.dupes || o.no_cache) return nullptr;
  std::shared_ptr<DigestCache> cache =
      DigestCache::Open(o.cache_given ? o.cache : DigestCache::DefaultPath());
  if (cache == nullptr) std::cerr << kCacheUnavailable;
  return cache;
}

}  // namespace

int RunCli(const CliOptions& o) {
  if (o.undo) {
    // Files are renamed back into place: a signal stops the undo between files.
    CliView view(false, o.yes);
    GuardAgainstSignals(true);
    const int status = RunUndo(view, SignalStopToken());
    if (int signalled = SignalExitStatus()) return signalled;
    return status;
  }
  EventLoop loop;
  ResultList list;
  CliView view(!o.quiet && isatty(STDERR_FILENO), o.yes);

  // Made before the pool, so that it outlives every worker that may record into it; written
  // out when it goes.
  const std::shared_ptr<DigestCache> cache = OpenDigestCache(o);
  // Started once, before the find; it outlives every pass that uses it.
  HashWorkerPool pool;
  if (o.dupes) pool.Start(o.threads > 0 ? o.threads : HashWorkerPool::DefaultThreadCount());

  FindCommand find(list, view, loop);
  bool done = false;
  FindReport report;
  // Candidates that could not be identified: each is named with its reason, and the tool
  // does not claim that the list is complete.
  std::vector<Failure> unidentified;
  DuplicatePassOptions pass;
  pass.on_finished = [&unidentified](const DuplicatePassReport& r) {
    if (!r.cancelled) unidentified = r.unidentified;
  };
  // The digest cache goes to the pass (null: the pass reads every candidate).
  pass.cache = [cache] { return cache; };
  // The first Ctrl-C stops the search alone and keeps what it found; the list is still written.
  pass.keep_on_stop = [&find] { return find.KeepsOnStop(); };
  pass.on_bytes = ProgressTextSink(view);
  SetSearchInterrupt([&loop, &find] { loop.Post([&find] { find.StopSearch(); }); });
  RunFindWithDuplicates(find, o.dir, SettingsFromOptions(o), list, view, loop, pool,
                        std::move(pass), [&](const FindReport& r) {
                          report = r;
                          done = true;
                        });
  loop.RunUntil([&] { return done; });
  SetSearchInterrupt({});
  view.ClearProgressLine();
  // A cache that turned itself off during the search (locked, disk full) is said as one that
  // could not be opened: the search went on without it.
  if (cache != nullptr && cache->Failed()) std::cerr << kCacheUnavailable;
  if (report.refused) return 2;
  for (const Failure& f : unidentified)
    std::cerr << "quelvane-cli: " << TsvEscape(f.path) << ": 未能识别：" << FailureText(f) << "\n";
  const std::optional<uint64_t> freed_bytes = ApplyKeepRule(o, list);

  // From here on files are written and acted on: a signal stops the work cleanly instead of
  // ending the tool in the middle of it.
  GuardAgainstSignals(true);
  const std::stop_token stop = SignalStopToken();
  int status = 0;
  if (!WriteList(o, list, view.LastInfo(), freed_bytes, stop)) status = 1;
  // After a stopped search nothing is exported or acted on: the list is only part of the folder.
  const bool searched_all = !report.stopped;
  if (searched_all && !ExportList(o, list, stop)) status = 1;
  if (searched_all && !stop.stop_requested() && RunFileAction(o, list, view, stop) != 0) {
    status = 1;
  }
  if (int signalled = SignalExitStatus()) return signalled;
  if (!unidentified.empty()) status = 1;
  if (report.unreadable_dirs > 0) {
    std::cerr << "无法读取的目录：" << report.unreadable_dirs << "个。\n";
    status = 1;
  }
  return status;
}

}  // namespace quelvane
