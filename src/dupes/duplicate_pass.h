#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "dupes/cache_read_ahead.h"
#include "dupes/digest_cache.h"
#include "dupes/hash_worker_pool.h"
#include "platform/failure.h"
#include "results/result_list.h"
#include "view/event_loop.h"
#include "view/view.h"

namespace quelvane {

// What one duplicate pass did.
struct DuplicatePassReport {
  int64_t rows = 0;            // rows in the list
  int64_t candidates = 0;      // rows that took part ("加入识别")
  int64_t same_file_rows = 0;  // rows left out as another row's file (hard links)
  int64_t groups = 0;          // duplicate groups found
  int64_t hashed_in_full = 0;  // candidates read to their end: they carry a digest
  int64_t prefix_unique = 0;   // candidates whose first bytes matched no other: never read on
  int64_t unreadable = 0;      // candidates that ended without a digest for a file-system reason
  int64_t without_digest = 0;  // prefix_unique + unreadable
  // The candidates that could not be identified ("未能识别"): each with why, and its path.
  // Those of `unreadable` but a candidate that vanished (it has no duplicate any more).
  std::vector<Failure> unidentified;
  uint64_t bytes_read = 0;     // every byte read for hashing
  int64_t cached_keys = 0;     // candidates whose prefix key came from the digest cache
  int64_t cached_digests = 0;  // candidates whose MD5 came from the digest cache
  // Most steps that read from one spinning disk at once: 1 when the disk had to be read, 0
  // when every byte came from memory or no candidate lay on such a disk.
  int peak_tasks_per_spinning_disk = 0;
  // A stop was requested. The list and the screen were left alone, unless keep_on_stop said
  // to keep what was found.
  bool cancelled = false;
  // Candidates of byte counts the stopped pass had not finished ("未完成"); they count in
  // none of hashed_in_full, prefix_unique, unreadable and unidentified.
  int64_t unfinished = 0;
  // The outcome of the last pass over the very same files, which the cache answered whole,
  // was taken (pass_outcome.h): nothing was looked up or read, and the counts are that pass's.
  bool replayed = false;
};

struct DuplicatePassOptions {
  // Runs on the owning thread once the pass is over, after the final message.
  std::function<void(const DuplicatePassReport&)> on_finished;
  // Runs on the owning thread with the count of ended candidates and the candidate count,
  // at most about every 50 ms, and once more with ended == total at the end.
  std::function<void(int64_t ended, int64_t total)> on_progress;
  // Ends the pass early: every candidate not yet done ends at once without a digest, and
  // the pass then leaves the list and the screen as they are (or keeps what it found, see
  // keep_on_stop) and calls on_finished with cancelled set.
  std::stop_token stop;
  // Asked on the owning thread as a stopped pass finishes; true: the pass keeps what it
  // found. Every byte count whose files all settled (each has its digest, failed for a reason
  // of its own, or has a prefix key no other file of that count shares) is grouped as a whole
  // pass would group it; every other candidate is marked "未完成". Then "任务已停止！" and
  // StoppedSummary are shown. Empty, or false: the list and the screen are left alone.
  std::function<bool()> keep_on_stop;
  // Runs on the owning thread with the progress updates and once more at the end (not after a
  // stop that keeps nothing): bytes read so far, and those plus an estimate of the bytes still
  // to read in the byte counts still open (it shrinks as files settle). At the end done ==
  // total.
  std::function<void(uint64_t done, uint64_t total)> on_bytes;
  // Folders the find's walk could not read, named in the final summary.
  uint64_t unreadable_dirs = 0;
  // Bytes hashed first from every candidate.
  uint32_t prefix_bytes = 0;  // 0: the default
  // Whether a device number belongs to a spinning disk (for tests); empty: ask the system.
  std::function<bool(uint64_t device)> device_spins;
  // The digest cache, asked for on a worker as the pass starts (opening it may touch the
  // disk); empty, or giving null: the pass reads every candidate. Entries it finds spare the
  // reads of unchanged files; what the pass learns is written back on its worker as it finishes.
  std::function<std::shared_ptr<DigestCache>()> cache;
  // When set, the cache's entries under the search folder are read into memory, started by
  // the walk or, at the latest, when the pass begins, so that the lookups wait for no disk.
  std::shared_ptr<CacheReadAhead> read_ahead;
  // When set, the outcome of the last pass over the folder that the cache answered whole is read
  // while the folder is walked; when the rows are those it was made for, the pass takes it
  // instead of looking up and reading (pass_outcome.h). Without it, the pass reads the outcome
  // itself when it begins.
  std::shared_ptr<OutcomeReadAhead> outcome_ahead;
  // For tests: called on a worker at the named points of the pass's own bookkeeping ("launch",
  // "decide", "post", "content", "batch", "record"; see StageContext::fault_hook), where it
  // may throw as an allocation there could.
  std::function<void(const char* where)> fault_hook;
};

// The duplicate hand-off of a find: marks the candidates in the list, hands their hashing to
// the pool, and returns at once. Without candidates it finishes the find itself before
// returning.
//
// Stages (duplicate_stages.h): candidates are grouped by byte count and identity here, then
// split by prefix key (the first bytes of every file, folder by folder), then by content (the
// files of one group read whole side by side, MD5 once per distinct content, many groups'
// MD5s at once in the multi-buffer lanes). The digest cache, when given, supplies keys and
// digests of unchanged files before any read, and takes what the pass learnt as it ends.
//
// Threads: marking, the progress display and the grouping of the list run on the owning
// thread (the window's UI thread); everything else on the pool: one packet runs the stages and
// spreads their units over the workers (HashWorkerPool::RunAll), and computes the list's
// grouped order. Files of a spinning disk take what is in memory on any worker; what must come
// from the disk is read in the disk's lane, one thread per disk (disk_lanes.h).
//
// Lifetime: the pool must be running. The list, the view and the dispatcher must stay alive
// until on_finished has run, or until the pass was stopped and pool.Stop() has returned. The
// pass keeps its own state alive; no worker touches the list or the view.
//
// Errors: a candidate that cannot be read, or is not the file the find listed, ends without a
// digest ("未能识别", or "无" when it is gone); a throw in the pass's own bookkeeping ends the
// files it concerns the same way, as does a pool that stops before the stages are done. A stop
// ends the pass at once and leaves the list and the screen alone, or keeps what was found (see
// keep_on_stop). What the pass learnt of files that ended without an error goes into the
// digest cache, also after a stop. Faults of the cache only cost reads.
void FindDuplicateCandidates(ResultList& list, View& view, Dispatcher& dispatcher,
                             HashWorkerPool& pool, DuplicatePassOptions options);

void FindDuplicateCandidates(ResultList& list, View& view, Dispatcher& dispatcher,
                             HashWorkerPool& pool,
                             std::function<void(const DuplicatePassReport&)> on_finished,
                             std::stop_token stop = {});

// The digest cache at `path`, opened by the first pass that asks for it (on that pass's
// worker, so no other thread waits on the disk for it) and kept open for the passes after it.
// A cache that could not be opened is not tried again.
std::function<std::shared_ptr<DigestCache>()> CacheOpenedOnFirstUse(std::string path);

}  // namespace quelvane
