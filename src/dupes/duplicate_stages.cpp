#include "dupes/duplicate_stages.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <mutex>
#include <new>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "dupes/digest_order.h"

namespace quelvane {

namespace {

// Files of the groups one unit of a split takes at least.
constexpr size_t kSplitUnitFiles = 256;
// Files of one folder at most per unit of the prefix stage.
constexpr size_t kFolderUnitFiles = 64;
// Files one worker reads side by side at once, each with a piece buffer: 48 x 128 KiB.
constexpr size_t kMaxFilesAtOnce = 48;
// Files whose side-by-side reads are laid out at once in the content stage.
constexpr size_t kContentSliceFiles = 8192;
// Files of one spinning disk read at once: few enough that the disk's read-ahead for each of
// them comes in long runs, enough that their MD5s share the lanes.
constexpr size_t kLaneFilesAtOnce = 16;

std::string_view FolderOf(std::string_view path) {
  return path.substr(0, path.rfind('/') + 1);  // with the slash
}

// The runs one group split into; the first is kept apart from the rest because most groups
// come out whole, as one run, which then needs no allocation of its own.
struct SplitRuns {
  FileGroup first;
  std::vector<FileGroup> rest;
};

// The order in which `workers` workers, taking units in turn, best work on `count` groups laid
// out one after another: the groups cut into one stripe per worker, and the units going round
// the stripes. Workers side by side then work on groups far apart, whose files' records and
// end marks share no cache lines; one worker keeps the order as it is.
std::vector<uint32_t> StripedOrder(size_t count, int workers) {
  std::vector<uint32_t> order(count);
  const size_t stripes = static_cast<size_t>(std::max(workers, 1));
  const size_t base = count / stripes, extra = count % stripes;
  const auto start = [&](size_t s) { return s * base + std::min(s, extra); };
  for (size_t u = 0; u < count; ++u) {
    const bool last_round = u >= stripes * base;
    const size_t s = last_round ? u - stripes * base : u % stripes;
    const size_t k = last_round ? base : u / stripes;
    order[u] = static_cast<uint32_t>(start(s) + k);
  }
  return order;
}

// A file of a group being split: its key, and its place in the group.
struct Keyed {
  KeyOrder key;
  uint32_t at = 0;
};

// Splits the files of `ok` into runs of equal keys (`keyed` sorted by key, then by place): a
// run of one goes to `alone`. A group that is one run is handed on as it is.
SplitRuns Runs(std::vector<uint32_t>&& ok, const std::vector<Keyed>& keyed,
               std::vector<uint32_t>& alone) {
  SplitRuns runs;
  for (size_t first = 0; first < keyed.size();) {
    size_t end = first + 1;
    while (end < keyed.size() && keyed[end].key == keyed[first].key)
      ++end;
    if (end - first == 1) {
      alone.push_back(ok[keyed[first].at]);
    } else if (first == 0 && end == keyed.size()) {
      runs.first = std::move(ok);  // sorted by place: the group's own order
      return runs;
    } else {
      FileGroup run(end - first);
      for (size_t k = first; k < end; ++k)
        run[k - first] = ok[keyed[k].at];
      if (runs.first.empty()) {
        runs.first = std::move(run);
      } else {
        runs.rest.push_back(std::move(run));
      }
    }
    first = end;
  }
  return runs;
}

// Splits every group into runs of two or more files of equal keys (16 bytes each, `key`);
// within a run the files keep their order. The files not in play, and those whose key matches
// no other, end. A unit is a stretch of groups of kSplitUnitFiles files or more (most groups
// are a few files, and handing out a unit, and ending files, costs more than splitting a small
// group). Each group first decides, which may allocate and so throw, while every file of it is
// still its own; the files that leave the unit's groups end when the unit is through. When a
// group cannot be split, its files end with what the throw stands for, the files that left the
// groups before it end as they would have, and the groups after it are split in another round.
// `each_run` sees every run before it is handed on. Returns the runs, group after group.
template <typename InPlay, typename Key, typename EachRun>
std::vector<FileGroup> SplitGroups(StageContext& ctx, const std::vector<FileGroup>& groups,
                                   const InPlay& in_play, const Key& key, const EachRun& each_run,
                                   const char* hook = nullptr) {
  std::vector<SplitRuns> split(groups.size());
  // What a unit has on hand: the files that left its groups (from left_before on, those of the
  // group being split), and the group it got to.
  struct UnitState {
    std::vector<uint32_t> leave;
    size_t left_before = 0;
    size_t reached = 0;
  };
  const auto split_one = [&](size_t g, UnitState& unit, std::vector<Keyed>& keyed) {
    unit.left_before = unit.leave.size();
    if (hook != nullptr) ctx.Hook(hook);
    // No file of the group can then fail to leave.
    unit.leave.reserve(unit.leave.size() + groups[g].size());
    std::vector<uint32_t> ok;
    ok.reserve(groups[g].size());
    keyed.clear();
    keyed.reserve(groups[g].size());
    for (uint32_t i : groups[g]) {
      if (in_play(i)) {
        keyed.push_back(Keyed{OrderOf(key(i)), static_cast<uint32_t>(ok.size())});
        ok.push_back(i);
      } else {
        unit.leave.push_back(i);
      }
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      return a.key != b.key ? a.key < b.key : a.at < b.at;
    });
    SplitRuns runs = Runs(std::move(ok), keyed, unit.leave);
    if (!runs.first.empty()) each_run(runs.first);
    for (const FileGroup& run : runs.rest)
      each_run(run);
    split[g] = std::move(runs);
  };
  // The groups still to split, in order, and the stretches of them that are units.
  std::vector<uint32_t> pending(groups.size());
  std::iota(pending.begin(), pending.end(), 0u);
  while (!pending.empty()) {
    std::vector<size_t> unit_first;
    for (size_t k = 0; k < pending.size();) {
      unit_first.push_back(k);
      size_t files = 0;
      while (k < pending.size() && files < kSplitUnitFiles)
        files += groups[pending[k++]].size();
    }
    unit_first.push_back(pending.size());
    const size_t units = unit_first.size() - 1;
    const std::vector<uint32_t> unit_of = StripedOrder(units, ctx.workers);
    std::vector<UnitState> state(units);
    ctx.Spread(
        units,
        [&](size_t u) {
          const size_t at = unit_of[u];
          UnitState& unit = state[at];
          std::vector<Keyed> keyed;
          for (size_t k = unit_first[at]; k < unit_first[at + 1]; ++k) {
            unit.reached = k;
            split_one(pending[k], unit, keyed);
          }
          unit.reached = unit_first[at + 1];
          ctx.EndEach(unit.leave);
          std::vector<uint32_t>().swap(unit.leave);
        },
        [&](size_t u, const Failure& why) {
          UnitState& unit = state[unit_of[u]];
          unit.leave.resize(unit.left_before);  // the files of the group that threw end as it does
          ctx.EndEach(unit.leave);
          std::vector<uint32_t>().swap(unit.leave);
          ctx.EndFiles(groups[pending[unit.reached]], why);
        });
    std::vector<uint32_t> again;
    for (size_t at = 0; at < units; ++at) {
      for (size_t k = state[at].reached + 1; k < unit_first[at + 1]; ++k)
        again.push_back(pending[k]);
    }
    pending = std::move(again);
  }
  size_t count = 0;
  for (const SplitRuns& runs : split)
    count += (runs.first.empty() ? 0 : 1) + runs.rest.size();
  std::vector<FileGroup> out;
  out.reserve(count);
  for (SplitRuns& runs : split) {
    if (!runs.first.empty()) out.push_back(std::move(runs.first));
    for (FileGroup& run : runs.rest)
      out.push_back(std::move(run));
    runs = {};
  }
  return out;
}

// The files of a unit that threw that have no key and no failure yet get `why`; they end with
// it when their groups are split. A file the unit had handed to its disk's lane is read there
// all the same, and that read's result replaces `why`.
void FailUnkeyed(StageContext& ctx, std::span<const uint32_t> files, const Failure& why) {
  for (uint32_t i : files) {
    StageFile& file = ctx.files[i];
    if (!file.has_key && file.failure.ok()) ctx.SetFailure(i, why);
  }
}

void ReadPrefix(StageContext& ctx, uint32_t index, ReadMode mode,
                FolderCache::Place* in = nullptr) {
  StageFile& file = ctx.files[index];
  PrefixHash prefix = HashPrefix(file.target, ctx.prefix_bytes, ctx.folders, ctx.stop, mode, in);
  ctx.Read(index, prefix.bytes_read);
  if (prefix.needs_disk) {
    ctx.lanes->Defer(file.lane, index);  // again, from the disk
    return;
  }
  ctx.SetFailure(index, prefix.failure);
  file.key = prefix.key;
  file.has_key = file.failure.ok();
  file.complete = prefix.complete;
  if (!file.failure.ok()) ctx.End(index);
}

// One unit of the prefix stage: files of one folder, which is located once for all of them;
// each file is opened by its last name in it. When the folder cannot be located, each file is
// located on its own and fails with its own reason.
void PrefixUnit(StageContext& ctx, std::span<const uint32_t> files) {
  ctx.Hook("post");
  FolderCache::Place folder;
  const bool located = ctx.folders.Locate(ctx.files[files.front()].target.path(), folder).ok();
  for (uint32_t i : files) {
    const StageFile& file = ctx.files[i];
    ReadPrefix(ctx, i, file.lane >= 0 ? ReadMode::CachedOnly : ReadMode::Blocking,
               located ? &folder : nullptr);
  }
}

// The work waiting in the disks' lanes: each lane's items read by `read` on one thread, the
// lanes side by side; a lane whose read threw hands its items to `failed`.
template <typename Read, typename Failed>
void DrainLanes(StageContext& ctx, const Read& read, const Failed& failed) {
  if (ctx.lanes == nullptr || ctx.lanes->Empty()) return;
  const std::vector<std::vector<uint32_t>> waiting = ctx.lanes->TakeAll();
  ctx.Spread(
      waiting.size(),
      [&](size_t lane) {
        if (!waiting[lane].empty()) ctx.lanes->ReadLane(lane, [&] { read(waiting[lane]); });
      },
      [&](size_t lane, const Failure& why) { failed(waiting[lane], why); });
}

// The content stage's work: the batches (files of one group, at most kMaxFilesTogether), the
// largest first, taken one after another by the workers' side-by-side reads.
struct ContentWork {
  std::vector<uint32_t> files;   // every batch's files, batch after batch
  std::vector<size_t> first;     // where each batch begins in files; one more at the end
  std::vector<TogetherFile> io;  // beside files
  std::vector<WholeHash> results;
  std::atomic<size_t> next{0};
  // The batches each unit took, so that a unit that throws knows the files it held.
  std::vector<std::vector<size_t>> taken;

  size_t Batches() const { return first.size() - 1; }
  std::span<TogetherFile> Batch(size_t b) {
    return std::span<TogetherFile>(io).subspan(first[b], first[b + 1] - first[b]);
  }
};

// A batch's side-by-side read ended: each file has its result, or the batch goes on from the
// disk, side by side again, in its disk's lane.
void BatchEnded(StageContext& ctx, ContentWork& work, std::span<TogetherFile> batch) {
  const size_t first = static_cast<size_t>(batch.data() - work.io.data());
  int lane = -1;
  for (size_t k = first; k < first + batch.size(); ++k) {
    const uint32_t index = work.files[k];
    if (ctx.Ended(index)) continue;  // it ended before its batch went on from the disk
    StageFile& file = ctx.files[index];
    const WholeHash& result = work.results[k];
    ctx.Read(index, result.bytes_read);
    if (result.needs_disk) {
      if (lane < 0) lane = file.lane;
      continue;
    }
    ctx.SetFailure(index, result.failure);
    if (file.failure.ok()) {
      file.has_digest = true;
      file.digest = result.digest;
    }
    ctx.End(index);  // its result is final: the progress display counts it now
  }
  if (lane >= 0) {
    const auto b =
        std::upper_bound(work.first.begin(), work.first.end(), first) - work.first.begin() - 1;
    ctx.lanes->Defer(lane, static_cast<uint32_t>(b));
  }
  ctx.Hook("batch");
}

// The files of the batches a unit that threw had taken, which have not ended, get `why`
// (they end with it once the stage is over). A batch the unit had handed to its disk's lane
// is read there all the same, from its start, and that read's results replace `why`.
template <typename Batches>
void AbandonBatches(StageContext& ctx, ContentWork& work, const Batches& batches,
                    const Failure& why) {
  for (auto b : batches) {
    for (size_t k = work.first[b]; k < work.first[b + 1]; ++k) {
      const uint32_t i = work.files[k];
      if (ctx.Ended(i)) continue;
      StageFile& file = ctx.files[i];
      file.progress.reset();
      ctx.SetFailure(i, why);
    }
  }
}

// One unit of the content stage: one worker's side-by-side reads, taking batches until none is
// left, many at once so that the MD5 lanes stay full.
void ContentUnit(StageContext& ctx, ContentWork& work, std::vector<size_t>& taken) {
  ctx.Hook("post");
  taken.reserve(work.Batches());  // so that noting a batch taken never throws
  HashTogetherMany(
      [&]() -> std::span<TogetherFile> {
        const size_t b = work.next.fetch_add(1);
        if (b >= work.Batches()) return {};
        taken.push_back(b);
        return work.Batch(b);
      },
      [&](std::span<TogetherFile> batch) { BatchEnded(ctx, work, batch); }, kMaxFilesAtOnce,
      ctx.folders, ctx.stop);
}

// The batches of one spinning disk that must come from it, on one thread: a few files at a
// time with ordinary reads, each batch from where its cached-only read stopped. The disk's
// read-ahead keeps every open file's next bytes coming while the pieces are compared and
// hashed, and the MD5s of the batches still share the lanes.
void LaneUnit(StageContext& ctx, ContentWork& work, const std::vector<uint32_t>& batches) {
  for (uint32_t b : batches) {
    for (TogetherFile& io : work.Batch(b))
      io.cached_only = false;
  }
  size_t next = 0;
  HashTogetherMany(
      [&]() -> std::span<TogetherFile> {
        if (next >= batches.size()) return {};
        return work.Batch(batches[next++]);
      },
      [&](std::span<TogetherFile> batch) { BatchEnded(ctx, work, batch); }, kLaneFilesAtOnce,
      ctx.folders, ctx.stop);
}

// Reads the batches of one slice of the content stage side by side, on the workers, and the
// files that need their spinning disk in its lane.
void ReadContentSlice(StageContext& ctx, std::span<const std::span<const uint32_t>> batches) {
  ContentWork work;
  for (const auto& batch : batches) {
    work.first.push_back(work.files.size());
    work.files.insert(work.files.end(), batch.begin(), batch.end());
  }
  work.first.push_back(work.files.size());
  work.results.resize(work.files.size());
  work.io.resize(work.files.size());
  for (size_t k = 0; k < work.files.size(); ++k) {
    StageFile& file = ctx.files[work.files[k]];
    work.io[k] = TogetherFile{&file.target, file.lane >= 0, &file.progress, &work.results[k]};
  }
  const size_t units =
      std::min<size_t>(static_cast<size_t>(std::max(ctx.workers, 1)), work.Batches());
  work.taken.resize(units);
  std::mutex mutex;
  Failure thrown;  // what the last unit that threw stood for
  ctx.Spread(
      units, [&](size_t u) { ContentUnit(ctx, work, work.taken[u]); },
      [&](size_t u, const Failure& why) {
        AbandonBatches(ctx, work, work.taken[u], why);
        std::lock_guard lock(mutex);
        thrown = why;
      });
  // Units take batches until none is left, so batches nobody took mean that every unit
  // threw before taking them: they end with what the throw stood for.
  const size_t untaken = std::min(work.next.load(), work.Batches());
  if (untaken < work.Batches()) {
    std::vector<size_t> rest(work.Batches() - untaken);
    std::iota(rest.begin(), rest.end(), untaken);
    AbandonBatches(ctx, work, rest, thrown);
  }
  DrainLanes(
      ctx, [&](const std::vector<uint32_t>& lane_batches) { LaneUnit(ctx, work, lane_batches); },
      [&](const std::vector<uint32_t>& lane_batches, const Failure& why) {
        AbandonBatches(ctx, work, lane_batches, why);
      });
}

// Folders the cache must hold for every file of the groups to be reached without opening a
// folder again: each folder of the files (found as the walk order changes folder) and every
// folder above it.
size_t FoldersOf(const StageContext& ctx, const std::vector<uint32_t>& walk) {
  std::unordered_set<std::string_view> folders;
  std::string_view last;
  for (uint32_t i : walk) {
    std::string_view folder = ctx.files[i].target.file->Folder();
    if (folder == last) continue;
    last = folder;
    while (!folder.empty() && folders.insert(folder).second) {
      folder.remove_suffix(1);  // the slash
      folder = FolderOf(folder);
    }
  }
  return folders.size();
}

// Makes room in the folder cache for the folders of `files` (in any order): the content stage
// reads the files of one byte count wherever they lie, and with every folder held open, no
// file costs a folder's lookup. Beside the folders, each worker keeps up to kMaxFilesAtOnce
// files open.
void ReserveFolders(StageContext& ctx, std::vector<uint32_t> files) {
  std::sort(files.begin(), files.end(), [&ctx](uint32_t a, uint32_t b) {
    return ctx.files[a].target.id < ctx.files[b].target.id;
  });
  ctx.folders.Reserve(FoldersOf(ctx, files),
                      FolderCache::kSpareDescriptors +
                          static_cast<size_t>(std::max(ctx.workers, 1)) * kMaxFilesAtOnce);
  ctx.folders_reserved = true;
}

}  // namespace

void RunUnitsHere(size_t count, const std::function<void(size_t)>& unit) {
  for (size_t i = 0; i < count; ++i)
    unit(i);
}

Failure ThrownFailure(std::string_view path) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return Failure::System(ENOMEM, std::string(path));
  } catch (...) {
    return Failure::System(EIO, std::string(path));
  }
}

StageContext::StageContext(std::vector<StageFile>& files_in, FolderCache& folders_in)
    : files(files_in),
      folders(folders_in),
      m_ended(std::make_unique<std::atomic<bool>[]>(files_in.size())) {
  int64_t total = 0;
  for (StageFile& file : files) {
    file.unread = file.target.bytes();
    total += static_cast<int64_t>(file.unread);
  }
  bytes_left.store(total, std::memory_order_relaxed);
}

void StageContext::Read(uint32_t file, uint64_t bytes) {
  bytes_read.fetch_add(bytes, std::memory_order_relaxed);
  StageFile& f = files[file];
  const uint64_t counted = std::min(bytes, f.unread);
  f.unread -= counted;
  bytes_left.fetch_sub(static_cast<int64_t>(counted), std::memory_order_relaxed);
}

void StageContext::NothingToRead(uint32_t file) {
  StageFile& f = files[file];
  bytes_left.fetch_sub(static_cast<int64_t>(f.unread), std::memory_order_relaxed);
  f.unread = 0;
}

void StageContext::SetFailure(uint32_t file, const Failure& why) {
  StageFile& f = files[file];
  const bool own_path = why.path.empty() || (why.path.size() == f.target.file->PathLength() &&
                                              why.path == f.target.path());
  if (!own_path || f.failure.reason() != FailureReason::None) {
    std::lock_guard lock(m_paths_mutex);
    if (own_path || why.ok()) {
      m_other_paths.erase(file);
    } else {
      m_other_paths[file] = why.path;
    }
  }
  f.failure = StageFailure(why);
}

Failure StageContext::FailureOf(uint32_t file) const {
  const StageFile& f = files[file];
  if (f.failure.ok()) return Failure::Ok();
  Failure out{f.failure.reason(), f.failure.error(), f.target.path()};
  std::lock_guard lock(m_paths_mutex);
  if (auto it = m_other_paths.find(file); it != m_other_paths.end()) out.path = it->second;
  return out;
}

void StageContext::End(uint32_t file) {
  EndEach(std::span<const uint32_t>(&file, 1));
}

void StageContext::EndEach(std::span<const uint32_t> ended) {
  // The shared counts are touched once for all of them: the workers end files side by side.
  size_t count = 0;
  uint64_t unread = 0;
  for (uint32_t i : ended) {
    if (m_ended[i].exchange(true, std::memory_order_acq_rel)) continue;
    unread += files[i].unread;
    files[i].unread = 0;
    ++count;
  }
  if (unread != 0) bytes_left.fetch_sub(static_cast<int64_t>(unread), std::memory_order_relaxed);
  if (count != 0 && on_end) on_end(count);
}

void StageContext::EndFiles(const FileGroup& group, const Failure& why) {
  for (uint32_t i : group) {
    if (Ended(i)) continue;
    const StageFile& file = files[i];
    if (file.failure.ok() && !file.has_digest) SetFailure(i, why);
    End(i);
  }
}

void StageContext::EndAll(const std::vector<FileGroup>& groups, const Failure& why) {
  for (const FileGroup& group : groups)
    EndFiles(group, why);
}

void StageContext::EndRest(const Failure& why) {
  for (uint32_t i = 0; i < files.size(); ++i) {
    if (Ended(i)) continue;
    const StageFile& file = files[i];
    if (file.failure.ok() && !file.has_digest) SetFailure(i, why);
    End(i);
  }
}

void StageContext::Spread(size_t count, const std::function<void(size_t)>& unit,
                          const UnitFailed& failed) {
  std::mutex mutex;
  std::exception_ptr unhandled;
  run_units(count, [&](size_t u) {
    try {
      unit(u);
    } catch (...) {
      try {
        failed(u, ThrownFailure({}));
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!unhandled) unhandled = std::current_exception();
      }
    }
  });
  if (unhandled) std::rethrow_exception(unhandled);
}

std::vector<FileGroup> SplitByPrefix(const std::vector<FileGroup>& groups, StageContext& ctx) {
  // Only the files without a key (the digest cache gave the others theirs) are read, in walk
  // order: row identities grow in the order the find appended the rows, folder by folder.
  std::vector<uint32_t> walk;
  for (const FileGroup& group : groups) {
    for (uint32_t i : group) {
      if (!ctx.files[i].has_key) walk.push_back(i);
    }
  }
  std::sort(walk.begin(), walk.end(), [&ctx](uint32_t a, uint32_t b) {
    return ctx.files[a].target.id < ctx.files[b].target.id;
  });
  // When this stage reads, the folders it opens stay open for the content stage: room is made
  // for the folders of every file either stage may read (those without a digest). When the
  // digest cache gave every file its key, the content stage makes its own room, for the files
  // it reads.
  if (!walk.empty()) {
    std::vector<uint32_t> unhashed;
    for (const FileGroup& group : groups) {
      for (uint32_t i : group) {
        const StageFile& file = ctx.files[i];
        if (!(file.complete || file.has_digest)) unhashed.push_back(i);
      }
    }
    ReserveFolders(ctx, std::move(unhashed));
  }

  // A unit is a run of files in one folder, at most kFolderUnitFiles long, named by where it
  // begins in `walk`.
  std::vector<size_t> unit_first;
  for (size_t first = 0; first < walk.size();) {
    unit_first.push_back(first);
    const std::string_view folder = ctx.files[walk[first]].target.file->Folder();
    size_t end = first + 1;
    while (end < walk.size() && end - first < kFolderUnitFiles &&
           ctx.files[walk[end]].target.file->Folder() == folder)
      ++end;
    first = end;
  }
  unit_first.push_back(walk.size());
  const auto unit_files = [&](size_t u) {
    return std::span<const uint32_t>(walk).subspan(unit_first[u], unit_first[u + 1] - unit_first[u]);
  };
  ctx.Spread(
      unit_first.size() - 1, [&](size_t u) { PrefixUnit(ctx, unit_files(u)); },
      [&](size_t u, const Failure& why) { FailUnkeyed(ctx, unit_files(u), why); });
  std::vector<uint32_t>().swap(walk);
  std::vector<size_t>().swap(unit_first);
  // The files of spinning disks whose first bytes must come from them: one after another,
  // each disk on its own thread.
  DrainLanes(
      ctx,
      [&ctx](const std::vector<uint32_t>& files) {
        for (uint32_t i : files)
          ReadPrefix(ctx, i, ReadMode::Blocking);
      },
      [&ctx](const std::vector<uint32_t>& files, const Failure& why) {
        FailUnkeyed(ctx, files, why);
      });

  // A file whose first bytes match no other is "无", never read on. In a run of files read to
  // their end, the key is each file's digest.
  return SplitGroups(
      ctx, groups, [&ctx](uint32_t i) { return ctx.files[i].failure.ok(); },
      [&ctx](uint32_t i) -> const std::array<uint8_t, 16>& { return ctx.files[i].key.bytes; },
      [&ctx](const FileGroup& run) {
        if (!ctx.files[run.front()].complete) return;
        for (uint32_t i : run) {
          ctx.files[i].has_digest = true;
          ctx.files[i].digest = ctx.files[i].key.bytes;
        }
      },
      "decide");
}

std::vector<FileGroup> SplitByContent(const std::vector<FileGroup>& groups, StageContext& ctx) {
  ctx.Hook("content");
  // Every group's files without a digest, one after another; a batch is a stretch of them.
  std::vector<uint32_t> unread;
  std::vector<std::span<const uint32_t>> batches;
  for (const FileGroup& group : groups) {
    for (uint32_t i : group) {
      if (!ctx.files[i].has_digest) unread.push_back(i);
    }
  }
  for (size_t at = 0, g = 0; g < groups.size(); ++g) {
    size_t count = 0;
    for (uint32_t i : groups[g])
      count += ctx.files[i].has_digest ? 0 : 1;
    for (size_t k = 0; k < count; k += kMaxFilesTogether) {
      batches.push_back(
          std::span<const uint32_t>(unread).subspan(at + k, std::min(kMaxFilesTogether, count - k)));
    }
    at += count;
  }
  if (!unread.empty() && !ctx.folders_reserved) ReserveFolders(ctx, unread);
  // The largest first: the last batches to start are small, so the workers end together.
  std::stable_sort(batches.begin(), batches.end(), [&ctx](const auto& a, const auto& b) {
    return ctx.files[a.front()].target.bytes() > ctx.files[b.front()].target.bytes();
  });
  // A slice of batches at a time, each read to its end before the next: the records of the
  // side-by-side reads (each file's result and place) exist for one slice's files, not for
  // every file of the stage at once.
  for (size_t from = 0; from < batches.size();) {
    size_t to = from;
    size_t files = 0;
    while (to < batches.size() && (to == from || files + batches[to].size() <= kContentSliceFiles))
      files += batches[to++].size();
    ReadContentSlice(ctx,
                     std::span<const std::span<const uint32_t>>(batches).subspan(from, to - from));
    from = to;
  }

  return SplitGroups(
      ctx, groups, [&ctx](uint32_t i) { return ctx.files[i].has_digest; },
      [&ctx](uint32_t i) -> const Md5Digest& { return ctx.files[i].digest; },
      [](const FileGroup&) {});
}

}  // namespace quelvane
