#include "dupes/duplicate_pass.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dupes/duplicate_candidates.h"
#include "dupes/duplicate_grouper.h"
#include "dupes/duplicate_stages.h"
#include "dupes/pass_outcome.h"
#include "platform/allocator_tuning.h"
#include "platform/text.h"

namespace quelvane {

namespace {

constexpr int64_t kProgressIntervalNs = 50'000'000;  // about every 50 ms

// A candidate that ended without a digest for any reason but having vanished could not be
// identified: it may well have a duplicate. One whose first bytes matched no other file has
// no failure, and one that is gone has no duplicate any more.
bool Unidentified(const StageFailure& failure) {
  if (failure.ok()) return false;
  return !(failure.reason() == FailureReason::System && failure.error() == ENOENT);
}

// The monotonic clock to a few milliseconds, which is all the progress display needs: read
// once per ended file, the coarse clock costs a fraction of the precise one.
int64_t NowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

// The command around the stages: it marks the candidates on the owning thread, runs the
// stages on a worker (spreading their units over the pool), counts ended files for the
// progress display, and applies the result to the list on the owning thread.
class DuplicatePass : public std::enable_shared_from_this<DuplicatePass> {
 public:
  DuplicatePass(ResultList& list, View& view, Dispatcher& dispatcher, HashWorkerPool& pool,
                DuplicatePassOptions options)
      : m_list(list),
        m_view(view),
        m_dispatcher(dispatcher),
        m_pool(pool),
        m_options(std::move(options)),
        m_progress(DuplicatePassProgress(view)) {
    if (m_options.prefix_bytes == 0) m_options.prefix_bytes = kDefaultPrefixBytes;
  }

  // On the owning thread: takes what the workers need of the rows.
  void Prepare();
  // On a worker: works out the candidates, has the owning thread mark them, then runs every
  // stage; the finish goes to the owning thread.
  void Launch();
  DuplicatePassReport MakeReport() const;
  // The report, from the stage files or as worked out before they were let go.
  DuplicatePassReport Report() const { return m_early_report ? *m_early_report : MakeReport(); }

 private:
  void RunStages();
  // On a worker, first: when the last pass the cache answered whole was over these very files
  // (pass_outcome.h), its outcome becomes this pass's, and the finish is posted. False: the
  // pass runs.
  bool Replay();
  // What this pass leaves for the next over the same files, when the cache answered it whole
  // and nothing stopped or failed: its header, and the file's bytes made from the grouped
  // order before the finish is posted (which takes the order).
  struct OutcomeToWrite {
    PassOutcome outcome;
    std::vector<uint8_t> bytes;
  };
  std::unique_ptr<OutcomeToWrite> OutcomeToKeep() const;
  // Writes it beside the cache, with the cache's generation once the pass's writes are done.
  void KeepOutcome(OutcomeToWrite& kept);
  // On a worker: the candidates of the rows, by byte count and identity. False when there are
  // none (the finish without candidates has then been posted).
  bool PlanMarks();
  // Owning thread: the marks of the plan, or, when there is nothing to hash, the closing of a
  // find without candidates.
  void ApplyMarks(const std::shared_ptr<CandidatePlan>& plan, bool has_candidates);
  // Takes what the digest cache knows about unchanged candidates, before any read.
  void LookUpCache();
  // The stage files' places, in the order of their rows' identities.
  std::vector<uint32_t> WalkOrder() const;
  // Writes back what the stages learnt of the files that ended without an error; runs after
  // the finish was posted.
  void RecordInCache();
  // After a stop: marks the files of every byte count that did not finish.
  void FindUnsettled();
  bool Settled(uint32_t file) const { return m_unsettled.empty() || !m_unsettled[file]; }
  // The file's cache key: its path in the pieces its batch keeps, folder and last part.
  CacheKey KeyOf(const StageFile& file) const;
  // The list's order once grouped: rows with a digest first, by digest descending, the rest
  // as they were; each kept in its list order. Sorting a large list takes a while, so it is
  // done here, on the worker, from the order the list had when the pass began.
  void OrderGroupedRows();
  // Ends every file still under way as cancelled when the pool no longer runs: the program
  // is closing, and nothing more may be queued.
  bool PoolGone();
  // The candidates' groups by byte count, and every file's disk lane.
  std::vector<FileGroup> SizeGroups();
  // `files` files ended (the stages' own end counts as one).
  void FileEnded(size_t files = 1);
  void PostFinish();
  void PostProgress();
  void Hook(const char* where) {
    if (m_options.fault_hook) m_options.fault_hook(where);
  }

  // Owning thread only.
  void ShowProgress();
  void ShowBytes(bool at_end);
  void EnsureDisplay();
  void Finish();
  // Groups the list from what the pass found, and shows the closing texts.
  void ApplyResult(DuplicatePassReport& report, bool stopped);
  // What each candidate came to, by list, for a list that cannot take the grouped updates.
  void FillFindings(PassFindings& findings) const;
  // On the worker, once what each row came to is taken from the stage files: the report is made
  // and the stage files go, before the grouped order is made. They stay when a cache is still
  // to be written from them.
  void LetFilesGo();

  ResultList& m_list;
  View& m_view;
  Dispatcher& m_dispatcher;
  HashWorkerPool& m_pool;
  DuplicatePassOptions m_options;

  std::vector<StageFile> m_files;
  int64_t m_candidates = 0;  // m_files.size(), kept when the files go
  std::optional<DuplicatePassReport> m_early_report;
  bool m_files_gone = false;
  // What each row came to when the files went but the grouped order could not be made.
  std::optional<PassFindings> m_findings;
  std::vector<SizeGroup> m_size_spans;
  // The size groups and the files' disk lanes, laid out while the stage files are made; taken
  // by SizeGroups. Empty when they were not (SizeGroups then lays them out itself); the throw
  // that stopped them, for SizeGroups to rethrow where a stage's failure is handled.
  struct SizePlan {
    std::vector<FileGroup> groups;
    std::vector<int> lanes;
    int lane_count = 0;
  };
  std::optional<SizePlan> m_size_plan;
  std::exception_ptr m_size_plan_failed;
  SizePlan PlanSizeGroups(const std::vector<HashTarget>& targets) const;
  RowFiles m_row_files;  // every row's identity and file as the pass began; emptied once planned
  // The same rows, kept while the pass may leave its outcome for the next (they cost no copy).
  RowFileList m_found_rows;
  std::string m_root;  // the search folder
  FilesKeeper m_keeper;  // keeps the candidates' files alive
  // Every row's identity, in the order of the marking, less m_first_row (rows' identities lie
  // close together: four bytes each are enough while the stages run).
  std::vector<uint32_t> m_rows_before;
  RowId m_first_row = 0;
  std::optional<GroupedOrder> m_grouped;
  // After a stop, for each file: its byte count did not finish. Empty when the stages ran to
  // their end.
  std::vector<bool> m_unsettled;
  // Every candidate is reached from the list's search root through these open folders.
  std::unique_ptr<FolderCache> m_folders;
  std::unique_ptr<DiskLanes> m_lanes;
  std::unique_ptr<StageContext> m_context;
  int64_t m_rows = 0;
  int64_t m_same_file_rows = 0;

  std::shared_ptr<DigestCache> m_cache;
  int64_t m_cached_keys = 0;
  int64_t m_cached_digests = 0;

  // Files that ended, and the stages' own end (the last of them posts the finish).
  std::atomic<int64_t> m_ended{0};
  std::atomic<int64_t> m_last_progress_ns{0};

  // Owning thread only.
  StatusProgress m_progress;
  bool m_finished = false;
};

void DuplicatePass::Prepare() {
  m_rows = m_list.RowCount();
  m_root = m_list.SearchRoot();
  m_folders = std::make_unique<FolderCache>(m_root);
  m_row_files = m_list.FilesSnapshot();
}

bool DuplicatePass::PlanMarks() {
  auto plan = std::make_shared<CandidatePlan>(PlanCandidates(m_row_files));
  // The candidates point into the rows' batches of found files: those stay alive with the pass.
  m_keeper = m_row_files.keeper;
  if (m_options.cache) m_found_rows = m_row_files.rows;
  m_row_files = {};
  m_same_file_rows = plan->set.same_file_rows;
  const bool has_candidates = !plan->set.files.empty();
  // What the stages need of the plan is taken out of it first; the marks then go to the owning
  // thread, which lets the rest of the plan go while the stage records are made here.
  std::vector<HashTarget> targets;
  if (has_candidates) {
    m_first_row = *std::min_element(plan->size_order.begin(), plan->size_order.end());
    m_rows_before.resize(plan->size_order.size());
    for (size_t k = 0; k < m_rows_before.size(); ++k)
      m_rows_before[k] = static_cast<uint32_t>(plan->size_order[k] - m_first_row);
    targets = std::move(plan->set.files);
    plan->set.files = {};  // the marks name the candidates by identity alone
    m_size_spans = std::move(plan->set.groups);
    m_candidates = static_cast<int64_t>(targets.size());
    // Room taken now, while a failure can still end the find as one without candidates; its
    // pages are only touched once the plan has gone.
    m_files.reserve(targets.size());
  }
  for (;;) {
    try {
      m_dispatcher.Post([self = shared_from_this(), plan, has_candidates] {
        self->ApplyMarks(plan, has_candidates);
      });
      break;
    } catch (...) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  plan.reset();
  if (has_candidates) {
    bool filled = false;
    auto fill = [&] {
      m_files.resize(targets.size());  // within the room reserved: never throws
      for (size_t i = 0; i < targets.size(); ++i)
        m_files[i].target = targets[i];
      filled = true;
    };
    // The stage files are made on this worker while the size groups are laid out on another.
    try {
      if (m_pool.State() == HashWorkerPool::kRunning) {
        m_pool.RunAll(2, [&](size_t part) {
          if (part == 0) {
            fill();
            return;
          }
          try {
            m_size_plan = PlanSizeGroups(targets);
          } catch (...) {
            m_size_plan_failed = std::current_exception();
          }
        });
      }
    } catch (...) {
      // Memory ran short before either part ran: the files are made here, and SizeGroups lays
      // the groups out itself.
    }
    if (!filled) fill();
    std::vector<HashTarget>().swap(targets);
  }
  if (!has_candidates) return false;

  m_context = std::make_unique<StageContext>(m_files, *m_folders);
  StageContext& ctx = *m_context;
  ctx.prefix_bytes = m_options.prefix_bytes;
  ctx.stop = m_options.stop;
  ctx.fault_hook = m_options.fault_hook;
  // The pass outlives every unit: Launch holds it until the stages have returned.
  ctx.run_units = [this](size_t count, const std::function<void(size_t)>& unit) {
    m_pool.RunAll(count, unit);
  };
  ctx.workers = m_pool.ThreadCount();
  ctx.on_end = [this](size_t files) { FileEnded(files); };
  return true;
}

void DuplicatePass::ApplyMarks(const std::shared_ptr<CandidatePlan>& plan, bool has_candidates) {
  // A pass stopped before its marks came leaves the list as it is, unless it keeps what it
  // found, which then starts from the marks.
  const bool stopped = m_options.stop.stop_requested();
  if (stopped && !(m_options.keep_on_stop && m_options.keep_on_stop())) {
    if (!has_candidates) Finish();
    return;
  }
  ApplyCandidateMarks(m_list, *plan);
  if (!has_candidates) {
    // Nothing was left to compare: the search is complete, stop or not.
    m_finished = true;
    FinishWithoutCandidates(m_list, m_view, m_options.unreadable_dirs);
    DuplicatePassReport report = MakeReport();
    report.cancelled = stopped;
    if (m_options.on_finished) m_options.on_finished(report);
  }
}

void DuplicatePass::Launch() {
  // With the last pass's outcome at hand, this pass most likely takes it: the entries for the
  // lookups are read only once it did not.
  const bool outcome_likely = m_options.outcome_ahead && m_options.outcome_ahead->Found();
  if (m_options.read_ahead && !outcome_likely) m_options.read_ahead->Start();
  try {
    if (Replay()) return;
  } catch (...) {
    // Memory ran short: the pass runs.
  }
  if (m_options.read_ahead) m_options.read_ahead->Start();
  bool planned = false;
  try {
    Hook("plan");
    planned = PlanMarks();
  } catch (...) {
    // Memory ran short before the candidates were known: nothing is marked or read, and the
    // find ends as one without candidates would.
    m_files.clear();
    m_row_files = {};
    m_dispatcher.Post([self = shared_from_this()] {
      self->ApplyMarks(std::make_shared<CandidatePlan>(), false);
    });
    return;
  }
  if (!planned) return;
  RunStages();
  // Decided now: a stop that comes after the stages returned finds every file settled.
  if (m_options.stop.stop_requested()) {
    try {
      FindUnsettled();
    } catch (...) {
      m_unsettled.assign(m_files.size(), true);  // nothing is known to be final
    }
  }
  // Whatever the stages left in their groups has its digest; it ends now.
  // A block at a time from a fixed array: this must not throw.
  std::array<uint32_t, 1024> block;
  for (uint32_t first = 0; first < m_files.size(); first += block.size()) {
    const uint32_t count = std::min<uint32_t>(block.size(), m_files.size() - first);
    std::iota(block.begin(), block.begin() + count, first);
    m_context->EndEach(std::span<const uint32_t>(block.data(), count));
  }
  // The stages' many small blocks (groups, runs, batches) are free now: their pages go back
  // before the grouped order is made.
  ReturnFreedMemory();
  try {
    OrderGroupedRows();
  } catch (...) {
    m_grouped.reset();  // the owning thread orders the list itself
  }
  std::vector<uint32_t>().swap(m_rows_before);
  std::unique_ptr<OutcomeToWrite> outcome;
  try {
    outcome = OutcomeToKeep();
  } catch (...) {
    // Memory ran short: the next pass runs whole.
  }
  FileEnded();  // the stages' own end: the finish goes out once every file has ended too
  // The cache is written while the owning thread applies the result; whoever stops the pool
  // waits for it, so nothing learnt is lost when the program ends right after.
  try {
    Hook("record");
    RecordInCache();
    if (outcome) KeepOutcome(*outcome);
  } catch (...) {
    // The cache only spares reads: what it could not keep is read again next time.
  }
  m_cache.reset();
}

bool DuplicatePass::Replay() {
  if (!m_options.cache || m_row_files.rows.empty() || !m_row_files.rows.InAddedOrder()) {
    return false;
  }
  std::shared_ptr<DigestCache> cache = m_options.cache();
  if (cache == nullptr) return false;
  uint64_t generation = 0;
  if (!cache->Generation(generation) || generation == 0) return false;
  const int64_t today = cache->Today();
  std::unique_ptr<PassOutcome> outcome =
      m_options.outcome_ahead
          ? m_options.outcome_ahead->Take()
          : ReadPassOutcome(PassOutcomePath(cache->Path()), generation, today, m_root);
  // Read ahead, it may be of a cache written to since, or of another search.
  if (outcome == nullptr || outcome->generation != generation || outcome->day != today ||
      outcome->folder != m_root || outcome->rows != m_row_files.rows.size() ||
      outcome->prefix_bytes != m_options.prefix_bytes ||
      FingerprintRows(m_row_files.rows) != outcome->fingerprint) {
    return false;
  }
  // The rows are those the outcome was made for, in the order they were added: their
  // identities follow the first's.
  const RowId first = m_row_files.rows[0].first;
  GroupedOrder& grouped = outcome->grouped;
  for (RowId& id : grouped.order)
    id += first;
  for (ResultList::RowUpdate& u : grouped.updates)
    u.id += first;
  m_grouped = std::move(grouped);
  m_candidates = outcome->candidates;
  m_same_file_rows = outcome->same_file_rows;
  DuplicatePassReport report;
  report.rows = m_rows;
  report.candidates = outcome->candidates;
  report.same_file_rows = outcome->same_file_rows;
  report.hashed_in_full = outcome->hashed_in_full;
  report.prefix_unique = outcome->prefix_unique;
  report.without_digest = outcome->prefix_unique;
  report.cached_keys = outcome->cached_keys;
  report.cached_digests = outcome->cached_digests;
  report.replayed = true;
  m_early_report = std::move(report);
  m_row_files = {};
  outcome.reset();
  FileEnded(static_cast<size_t>(m_candidates) + 1);  // every file, and the stages' own end
  // The finish is on its way: nothing here may send the pass on. Entries read ahead for
  // lookups that are not made go, once read.
  try {
    if (m_options.read_ahead) m_options.read_ahead->Wait();
    cache->ForgetPreloaded();
  } catch (...) {
    // They go with the next read-ahead instead.
  }
  return true;
}

std::unique_ptr<DuplicatePass::OutcomeToWrite> DuplicatePass::OutcomeToKeep() const {
  if (m_cache == nullptr || m_cache->Failed() || !m_grouped || m_grouped->updates.empty() ||
      !m_early_report || m_found_rows.empty() || !m_found_rows.InAddedOrder() ||
      m_options.stop.stop_requested()) {
    return nullptr;
  }
  const DuplicatePassReport& report = *m_early_report;
  // Answered whole by the cache: nothing read, nothing left open or failed.
  if (report.unfinished != 0 || report.unreadable != 0 || !report.unidentified.empty() ||
      report.cached_keys != report.candidates || report.candidates == 0 ||
      m_context->bytes_read.load(std::memory_order_relaxed) != 0 ||
      m_grouped->updates.size() != m_found_rows.size()) {
    return nullptr;
  }
  auto kept = std::make_unique<OutcomeToWrite>();
  PassOutcome& outcome = kept->outcome;
  outcome.prefix_bytes = m_options.prefix_bytes;
  outcome.folder = m_root;
  outcome.rows = m_found_rows.size();
  outcome.candidates = report.candidates;
  outcome.same_file_rows = report.same_file_rows;
  outcome.hashed_in_full = report.hashed_in_full;
  outcome.prefix_unique = report.prefix_unique;
  outcome.cached_keys = report.cached_keys;
  outcome.cached_digests = report.cached_digests;
  // The rows by their place in the list as the pass began, which is their identities' order.
  kept->bytes = EncodePassOutcome(outcome, *m_grouped, m_found_rows[0].first);
  if (kept->bytes.empty()) return nullptr;
  return kept;
}

void DuplicatePass::KeepOutcome(OutcomeToWrite& kept) {
  PassOutcome& outcome = kept.outcome;
  if (m_cache == nullptr || !m_cache->Generation(outcome.generation) || outcome.generation == 0) {
    return;
  }
  outcome.day = m_cache->Today();
  outcome.fingerprint = FingerprintRows(m_found_rows);
  // An outcome that could not be written only means the next pass runs whole.
  WritePassOutcome(PassOutcomePath(m_cache->Path()), outcome, kept.bytes);
}

void DuplicatePass::OrderGroupedRows() {
  // The program is closing: nothing will be shown.
  if (m_options.stop.stop_requested() && m_pool.State() != HashWorkerPool::kRunning) return;
  if (m_rows_before.empty()) return;
  // Row identities lie close together: flat tables by identity hold what each row came to.
  const RowId low = m_first_row;
  const size_t span = static_cast<size_t>(
      *std::max_element(m_rows_before.begin(), m_rows_before.end())) + 1;
  // What each row's file came to, by identity, in 17 bytes a row: its digest, or the state a
  // row without one shows. Taken before the stage files go; the order and updates are made
  // from it after, and it stays until they are made, for the lists should they fail.
  enum Came : uint8_t { kNotCandidate, kNothing, kDigest, kUnfinished, kUnidentified };
  std::vector<uint8_t> came(span, kNotCandidate);
  std::vector<RowDigestBytes> digests(span);
  for (uint32_t i = 0; i < m_files.size(); ++i) {
    const StageFile& file = m_files[i];
    const size_t at = static_cast<size_t>(file.target.id - low);
    came[at] = kNothing;
    if (!Settled(i)) {
      came[at] = kUnfinished;
    } else if (file.has_digest) {
      came[at] = kDigest;
      digests[at] = file.digest;
    } else if (Unidentified(file.failure)) {
      came[at] = kUnidentified;
    }
  }
  LetFilesGo();
  try {
    // The updates are laid out on one worker while the order is worked out on another.
    std::vector<ResultList::RowUpdate> updates;
    m_pool.RunAll(2, [&](size_t part) {
      if (part == 0) {
        updates.resize(span);
        for (size_t at = 0; at < span; ++at) {
          ResultList::RowUpdate& u = updates[at];
          switch (came[at]) {
            case kNothing: u.state = DupState::Of(DupKind::Candidate); break;
            case kDigest:
              u.has_digest = true;
              u.digest = digests[at];
              break;
            case kUnfinished: u.state = DupState::Of(DupKind::Unfinished); break;
            case kUnidentified: u.state = DupState::Of(DupKind::Unidentified); break;
            default: break;
          }
        }
        return;
      }
      std::vector<RowId> rows_before(m_rows_before.size());
      for (size_t k = 0; k < rows_before.size(); ++k)
        rows_before[k] = low + m_rows_before[k];
      m_grouped = OrderByDigest(rows_before, [&](RowId id) -> const RowDigestBytes* {
        const size_t at = static_cast<size_t>(id - low);
        return came[at] == kDigest ? &digests[at] : nullptr;
      });
    });
    // Every row's final state, worked out here so that the owning thread only copies it in.
    size_t run = 0;
    for (uint32_t k = 0; k < m_grouped->order.size(); ++k) {
      const RowId id = m_grouped->order[k];
      ResultList::RowUpdate& u = updates[static_cast<size_t>(id - low)];
      u.id = id;
      u.seq = k + 1;
      while (run < m_grouped->runs.size() &&
             m_grouped->runs[run].first + m_grouped->runs[run].second <= k)
        ++run;
      const bool in_run = run < m_grouped->runs.size() && m_grouped->runs[run].first <= k;
      if (in_run) {
        u.state = DupState::Group(static_cast<uint32_t>(run + 1));
        u.red = true;
      } else if (u.has_digest || u.state.kind == DupKind::Candidate ||
                 u.state.kind == DupKind::Unmarked) {
        u.state = DupState::Of(DupKind::None);
      }
    }
    m_grouped->updates = std::move(updates);
  } catch (...) {
    m_grouped.reset();
    if (!m_files_gone) throw;
    // The stage files went: the owning thread gets the lists instead, and orders the list.
    PassFindings findings;
    for (uint32_t offset : m_rows_before) {
      const RowId id = low + offset;
      switch (came[offset]) {
        case kDigest: findings.digests.push_back(RowDigest{id, digests[offset]}); break;
        case kUnfinished: findings.unfinished.push_back(id); break;
        case kUnidentified: findings.unidentified.push_back(id); break;
        case kNothing: findings.no_digest.push_back(id); break;
        default: break;
      }
    }
    m_findings = std::move(findings);
    throw;
  }
}

CacheKey DuplicatePass::KeyOf(const StageFile& file) const {
  CacheKey key;
  key.folder = file.target.file->Folder();
  key.path = file.target.file->Leaf();
  key.facts = file.target.facts();
  key.prefix_bytes = m_options.prefix_bytes;
  key.kind = PrefixKindFor(key.facts.bytes, m_options.prefix_bytes);
  return key;
}

void DuplicatePass::LookUpCache() {
  if (!m_options.cache) return;
  if (m_options.read_ahead) m_options.read_ahead->Wait();
  m_cache = m_options.cache();
  if (m_cache == nullptr) return;
  // Entries no pass has seen for long go, on another worker, while this pass reads.
  std::weak_ptr<DigestCache> weak = m_cache;
  m_pool.Post([weak] {
    if (auto cache = weak.lock()) cache->DropUnseen();
  });
  // Every file at once, the keys made as the lookup gets to them, in the order the walk found
  // them (their rows' identities): their records and names, and the entries read ahead (in path
  // order), then lie one after another, where the stage files' size order reaches them at
  // random. The stage records are fetched some files ahead.
  const size_t count = m_files.size();
  std::vector<uint32_t> walk;
  try {
    walk = WalkOrder();
  } catch (...) {
    return;  // memory ran short: the files are read as without a cache
  }
  const auto key_at = [this, count, &walk](size_t k) {
    constexpr size_t kAhead = 8;
    if (k + kAhead < count) __builtin_prefetch(&m_files[walk[k + kAhead]]);
    return KeyOf(m_files[walk[k]]);
  };
  // From two threads at once, each for its own files; the shared counts are left to the end.
  const auto hit = [this, &walk](size_t k, const CachedDigests& found) {
    StageFile& file = m_files[walk[k]];
    file.key.bytes = found.prefix_key;
    file.has_key = true;
    file.key_from_cache = true;
    file.complete = PrefixKindFor(file.target.bytes(), m_options.prefix_bytes) ==
                    PrefixKeyKind::Md5WholeFile;
    if (found.has_digest && !file.complete) {
      file.has_digest = true;
      file.digest_from_cache = true;
      file.digest = found.digest;
    }
  };
  m_cache->Find(count, key_at, hit);
  for (uint32_t i = 0; i < count; ++i) {
    const StageFile& file = m_files[i];
    m_cached_keys += file.key_from_cache ? 1 : 0;
    m_cached_digests += file.digest_from_cache ? 1 : 0;
    if (file.key_from_cache && (file.complete || file.has_digest)) m_context->NothingToRead(i);
  }
}

std::vector<uint32_t> DuplicatePass::WalkOrder() const {
  // The identities of a find's rows lie close together: a table by identity, then read in
  // order, sorts them.
  RowId high = m_first_row;
  for (const StageFile& file : m_files)
    high = std::max(high, file.target.id);
  std::vector<uint32_t> by_id(static_cast<size_t>(high - m_first_row) + 1, UINT32_MAX);
  for (uint32_t i = 0; i < m_files.size(); ++i)
    by_id[static_cast<size_t>(m_files[i].target.id - m_first_row)] = i;
  std::vector<uint32_t> walk;
  walk.reserve(m_files.size());
  for (uint32_t i : by_id) {
    if (i != UINT32_MAX) walk.push_back(i);
  }
  return walk;
}

// A stopped file has a failure (the stop's Cancelled) or lacks what it never got, so only what
// was read in full is written: a prefix key when the first bytes were read, a digest when the
// whole file was hashed.
void DuplicatePass::RecordInCache() {
  if (m_cache == nullptr) return;
  // In path order: the cache writes a batch whenever enough are queued, and batches that each
  // continue where the one before ended add to the table's pages one after another, where
  // batches spread over the whole table would rewrite most of its pages each.
  // Only what is new is sorted: a repeated search finds most of it in the cache already.
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < m_files.size(); ++i) {
    const StageFile& file = m_files[i];
    if (!file.failure.ok() || !file.has_key) continue;
    // What came from the cache is there already; a digest read since is new.
    if (file.digest_from_cache || (file.key_from_cache && file.complete)) continue;
    if ((file.has_digest && !file.complete) || !file.key_from_cache) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
    return PathLess(*m_files[a].target.file, *m_files[b].target.file);
  });
  for (uint32_t i : order) {
    const StageFile& file = m_files[i];
    if (file.has_digest && !file.complete) {
      m_cache->RecordDigest(KeyOf(file), file.key.bytes, file.digest);
    } else if (!file.key_from_cache) {
      m_cache->RecordPrefixKey(KeyOf(file), file.key.bytes);
    }
  }
  m_cache->Flush();
}

// A byte count is final when each of its files settled: it has its digest, failed for a
// reason of its own, or has a prefix key that no other file of the count has. A file the stop
// ended (Cancelled), or that never got its key, leaves its whole count open: what its bytes
// would have matched is not known.
void DuplicatePass::FindUnsettled() {
  m_unsettled.assign(m_files.size(), false);
  std::vector<std::pair<PrefixKey, uint32_t>> keys;
  for (const SizeGroup& g : m_size_spans) {
    bool open = false;
    keys.clear();
    for (uint32_t i = g.first; i < g.first + g.count; ++i) {
      const StageFile& file = m_files[i];
      if (file.failure.reason() == FailureReason::Cancelled) open = true;
      if (file.failure.ok() && !file.has_key) open = true;
      if (file.has_key) keys.emplace_back(file.key, i);
    }
    std::sort(keys.begin(), keys.end());
    for (size_t k = 0; k < keys.size() && !open; ++k) {
      const bool shared = (k > 0 && keys[k - 1].first == keys[k].first) ||
                          (k + 1 < keys.size() && keys[k + 1].first == keys[k].first);
      if (shared && !m_files[keys[k].second].has_digest) open = true;
    }
    if (!open) continue;
    for (uint32_t i = g.first; i < g.first + g.count; ++i)
      m_unsettled[i] = true;
  }
}

void DuplicatePass::RunStages() {
  StageContext& ctx = *m_context;
  std::vector<FileGroup> groups;
  try {
    Hook("launch");
    if (PoolGone()) return;
    groups = SizeGroups();
    LookUpCache();
    groups = SplitByPrefix(groups, ctx);
    ReturnFreedMemory();  // the prefix stage's units and runs
    if (PoolGone()) return;
    groups = SplitByContent(groups, ctx);
  } catch (...) {
    // A stage that could not even lay out its work: its files end with what the throw stands for.
    ctx.EndRest(ThrownFailure({}));
  }
}

DuplicatePass::SizePlan DuplicatePass::PlanSizeGroups(
    const std::vector<HashTarget>& targets) const {
  SizePlan plan;
  plan.groups.reserve(m_size_spans.size());
  for (const SizeGroup& g : m_size_spans) {
    FileGroup& group = plan.groups.emplace_back(g.count);
    for (uint32_t k = 0; k < g.count; ++k)
      group[k] = g.first + k;
  }
  // Asking whether a disk spins reads the system's device files: here, not on the owning thread.
  std::vector<uint64_t> devices(targets.size());
  for (size_t i = 0; i < targets.size(); ++i)
    devices[i] = targets[i].device();
  plan.lanes = AssignLanes(devices, m_options.device_spins, plan.lane_count);
  return plan;
}

std::vector<FileGroup> DuplicatePass::SizeGroups() {
  if (m_size_plan_failed) std::rethrow_exception(std::exchange(m_size_plan_failed, nullptr));
  if (!m_size_plan) {
    std::vector<HashTarget> targets(m_files.size());
    for (size_t i = 0; i < m_files.size(); ++i)
      targets[i] = m_files[i].target;
    m_size_plan = PlanSizeGroups(targets);
  }
  SizePlan plan = std::move(*m_size_plan);
  m_size_plan.reset();
  for (size_t i = 0; i < m_files.size(); ++i)
    m_files[i].lane = static_cast<int16_t>(plan.lanes[i]);
  m_lanes = std::make_unique<DiskLanes>(plan.lane_count);
  m_context->lanes = m_lanes.get();
  return std::move(plan.groups);
}

bool DuplicatePass::PoolGone() {
  if (m_pool.State() == HashWorkerPool::kRunning) return false;
  m_context->EndRest(Failure::Of(FailureReason::Cancelled));
  return true;
}

// Never throws; every file is counted once, and the stages' own end once.
void DuplicatePass::FileEnded(size_t files) {
  // Every file, and the stages' own end.
  const int64_t total = m_candidates + 1;
  // acq_rel: the last one to end sees every file's result, and hands them to the owning
  // thread through the dispatcher.
  const int64_t count = static_cast<int64_t>(files);
  const int64_t ended = m_ended.fetch_add(count, std::memory_order_acq_rel) + count;
  if (ended == total) {
    PostFinish();
    return;
  }
  const bool first = ended == count;
  const int64_t now = NowNs();
  int64_t last = m_last_progress_ns.load(std::memory_order_relaxed);
  if (first || now - last >= kProgressIntervalNs) {
    if (first || m_last_progress_ns.compare_exchange_strong(last, now)) {
      try {
        PostProgress();
      } catch (...) {
        // A progress update that could not be queued is only skipped; a later one follows.
      }
    }
  }
}

// The pass's end must reach the owning thread, or the find never ends: a post that could not
// be queued (memory runs short) is tried again after a pause.
void DuplicatePass::PostFinish() {
  for (;;) {
    try {
      Hook("post");
      m_dispatcher.Post([self = shared_from_this()] { self->Finish(); });
      return;
    } catch (...) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

void DuplicatePass::PostProgress() {
  m_dispatcher.Post([self = shared_from_this()] { self->ShowProgress(); });
}

void DuplicatePass::EnsureDisplay() {
  if (m_progress.Shown()) return;
  m_progress.Show(DuplicatePassRange(m_candidates));
}

void DuplicatePass::ShowProgress() {
  if (m_finished || m_options.stop.stop_requested()) return;
  EnsureDisplay();
  const int64_t ended =
      std::min(m_ended.load(std::memory_order_relaxed), m_candidates);
  m_progress.SetPosition(ended);
  if (m_options.on_progress) m_options.on_progress(ended, m_candidates);
  ShowBytes(false);
}

void DuplicatePass::ShowBytes(bool at_end) {
  if (!m_options.on_bytes) return;
  // A replayed pass read nothing, and has no stage context.
  const uint64_t done = m_context ? m_context->bytes_read.load(std::memory_order_relaxed) : 0;
  const int64_t left =
      at_end || !m_context ? 0 : m_context->bytes_left.load(std::memory_order_relaxed);
  m_options.on_bytes(done, done + static_cast<uint64_t>(std::max<int64_t>(left, 0)));
}

DuplicatePassReport DuplicatePass::MakeReport() const {
  DuplicatePassReport report;
  report.rows = m_rows;
  report.candidates = m_candidates;
  report.same_file_rows = m_same_file_rows;
  for (uint32_t i = 0; i < m_files.size(); ++i) {
    const StageFile& file = m_files[i];
    if (!Settled(i)) {
      ++report.unfinished;
    } else if (file.has_digest) {
      ++report.hashed_in_full;
    } else if (file.failure.ok()) {
      ++report.prefix_unique;
    } else {
      ++report.unreadable;
      if (Unidentified(file.failure)) report.unidentified.push_back(m_context->FailureOf(i));
    }
  }
  report.without_digest = report.prefix_unique + report.unreadable;
  report.cached_keys = m_cached_keys;
  report.cached_digests = m_cached_digests;
  report.bytes_read = m_context ? m_context->bytes_read.load(std::memory_order_relaxed) : 0;
  report.peak_tasks_per_spinning_disk = m_lanes ? m_lanes->PeakPerLane() : 0;
  return report;
}

void DuplicatePass::Finish() {
  m_finished = true;
  DuplicatePassReport report = Report();
  const bool stopped = m_options.stop.stop_requested();
  report.cancelled = stopped;
  if (!stopped || (m_options.keep_on_stop && m_options.keep_on_stop())) {
    ApplyResult(report, stopped);
  }
  if (m_options.on_finished) m_options.on_finished(report);
}

void DuplicatePass::FillFindings(PassFindings& findings) const {
  for (uint32_t i = 0; i < m_files.size(); ++i) {
    const StageFile& file = m_files[i];
    if (!Settled(i)) {
      findings.unfinished.push_back(file.target.id);
    } else if (file.has_digest) {
      findings.digests.push_back(RowDigest{file.target.id, file.digest});
    } else if (Unidentified(file.failure)) {
      findings.unidentified.push_back(file.target.id);
    } else {
      findings.no_digest.push_back(file.target.id);
    }
  }
}

void DuplicatePass::LetFilesGo() {
  try {
    m_early_report = MakeReport();  // here, not in the owning thread's closing turn
  } catch (...) {
    return;  // they stay, and the report is made on the owning thread
  }
  if (m_cache != nullptr) return;
  std::vector<StageFile>().swap(m_files);
  std::vector<bool>().swap(m_unsettled);
  m_files_gone = true;
}

void DuplicatePass::ApplyResult(DuplicatePassReport& report, bool stopped) {
  PassFindings findings;
  findings.grouped = std::move(m_grouped);
  m_grouped.reset();
  // The grouped updates say what each candidate came to; only without them are the lists made.
  if (m_findings) {
    findings = std::move(*m_findings);
    m_findings.reset();
  } else if (!findings.grouped || findings.grouped->updates.empty()) {
    FillFindings(findings);
  }
  const int groups = GroupDuplicates(m_list, findings);
  findings = {};
  report.groups = groups;
  EnsureDisplay();
  if (m_options.on_progress) m_options.on_progress(report.candidates, report.candidates);
  ShowBytes(true);
  if (stopped) {
    ShowStoppedFinish(m_list, m_view, report.candidates, groups, report.unfinished,
                      m_options.unreadable_dirs);
  } else {
    ShowGroupedFinish(m_list, m_view, report.candidates, groups,
                      static_cast<int64_t>(report.unidentified.size()),
                      m_options.unreadable_dirs);
  }
}

void FindDuplicateCandidates(ResultList& list, View& view, Dispatcher& dispatcher,
                             HashWorkerPool& pool, DuplicatePassOptions options) {
  auto pass = std::make_shared<DuplicatePass>(list, view, dispatcher, pool, std::move(options));
  pass->Prepare();
  // Sorting the rows by size, finding the candidates, and ordering and queueing their first
  // steps are worker work: the owning thread (the window's UI thread) goes back to its events
  // at once, and marks the candidates when they are known.
  if (!pool.Post([pass] { pass->Launch(); })) pass->Launch();
}

void FindDuplicateCandidates(ResultList& list, View& view, Dispatcher& dispatcher,
                             HashWorkerPool& pool,
                             std::function<void(const DuplicatePassReport&)> on_finished,
                             std::stop_token stop) {
  DuplicatePassOptions options;
  options.on_finished = std::move(on_finished);
  options.stop = std::move(stop);
  FindDuplicateCandidates(list, view, dispatcher, pool, std::move(options));
}

std::function<std::shared_ptr<DigestCache>()> CacheOpenedOnFirstUse(std::string path) {
  struct Slot {
    std::mutex mutex;
    bool tried = false;
    std::shared_ptr<DigestCache> cache;
  };
  auto slot = std::make_shared<Slot>();
  return [slot, path = std::move(path)]() -> std::shared_ptr<DigestCache> {
    std::lock_guard lock(slot->mutex);
    if (!slot->tried) {
      slot->tried = true;
      if (!path.empty()) slot->cache = DigestCache::Open(path);
    }
    return slot->cache;
  };
}

}  // namespace quelvane
