#include "dupes/duplicate_stages.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <string_view>

namespace quelvane {

namespace {

// Files of one folder at most per unit of the prefix stage.
constexpr size_t kFolderUnitFiles = 64;
// Files one worker reads side by side at once, each with a piece buffer: 48 x 128 KiB.
constexpr size_t kMaxFilesAtOnce = 48;
// Files of one spinning disk read at once: few enough that the disk's read-ahead for each of
// them comes in long runs, enough that their MD5s share the lanes.
constexpr size_t kLaneFilesAtOnce = 16;

std::string_view FolderOf(const std::string& path) {
  return std::string_view(path).substr(0, path.rfind('/') + 1);  // with the slash
}

// Splits `ok` (sorted by `key`) into runs of equal keys: a run of one goes to `alone`.
template <typename Key>
std::vector<FileGroup> Runs(const std::vector<uint32_t>& ok, const Key& key,
                            std::vector<uint32_t>& alone) {
  std::vector<FileGroup> runs;
  for (size_t first = 0; first < ok.size();) {
    size_t end = first + 1;
    while (end < ok.size() && key(ok[end]) == key(ok[first]))
      ++end;
    if (end - first == 1) {
      alone.push_back(ok[first]);
    } else {
      runs.emplace_back(ok.begin() + static_cast<ptrdiff_t>(first),
                        ok.begin() + static_cast<ptrdiff_t>(end));
    }
    first = end;
  }
  return runs;
}

// Splits a group into runs of two or more files of equal keys. The files not in play, and
// those whose key matches no other, end. First decide, which may allocate and so throw, while
// every file of the group is still this call's own; then end the files that leave. When the
// split cannot be made, the group's files end with what the throw stands for.
template <typename InPlay, typename Key>
std::vector<FileGroup> SplitGroup(StageContext& ctx, const FileGroup& group, const InPlay& in_play,
                                  const Key& key, const char* hook = nullptr) {
  std::vector<uint32_t> leave;
  std::vector<FileGroup> runs;
  try {
    if (hook != nullptr) ctx.Hook(hook);
    std::vector<uint32_t> ok;
    for (uint32_t i : group)
      (in_play(i) ? ok : leave).push_back(i);
    std::stable_sort(ok.begin(), ok.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
    runs = Runs(ok, key, leave);
  } catch (...) {
    ctx.EndAll({group}, ThrownFailure({}));
    return {};
  }
  for (uint32_t i : leave)
    ctx.End(i);
  return runs;
}

void ReadPrefix(StageContext& ctx, uint32_t index, ReadMode mode,
                const FolderCache::Place* in = nullptr) {
  StageFile& file = ctx.files[index];
  PrefixHash prefix;
  try {
    prefix = HashPrefix(file.target, ctx.prefix_bytes, ctx.folders, ctx.stop, mode, in);
  } catch (...) {
    prefix = PrefixHash{};
    prefix.failure = ThrownFailure(file.target.path);
  }
  ctx.Read(index, prefix.bytes_read);
  if (prefix.needs_disk) {
    ctx.lanes->Defer(file.lane, index);  // again, from the disk
    return;
  }
  file.failure = std::move(prefix.failure);
  file.key = prefix.key;
  file.has_key = file.failure.ok();
  file.complete = prefix.complete;
  if (!file.failure.ok()) ctx.End(index);
}

// One unit of the prefix stage: files of one folder, which is located once for all of them.
// When that fails, each file is located on its own and fails with its own reason.
void PrefixUnit(StageContext& ctx, const std::vector<uint32_t>& files) {
  size_t done = 0;
  try {
    ctx.Hook("post");
    FolderCache::Place folder;
    bool located = false;
    try {
      located = ctx.folders.Locate(ctx.files[files.front()].target.path, folder).ok();
    } catch (...) {
      located = false;
    }
    for (; done < files.size(); ++done) {
      const StageFile& file = ctx.files[files[done]];
      ReadPrefix(ctx, files[done], file.lane >= 0 ? ReadMode::CachedOnly : ReadMode::Blocking,
                 located ? &folder : nullptr);
    }
  } catch (...) {
    const Failure thrown = ThrownFailure({});
    for (; done < files.size(); ++done) {
      StageFile& file = ctx.files[files[done]];
      file.failure = thrown.About(file.target.path);
    }
  }
}

// The files of a spinning disk whose first bytes must come from it: one after another, each
// disk on its own thread.
void DrainPrefixLanes(StageContext& ctx) {
  if (ctx.lanes == nullptr || ctx.lanes->Empty()) return;
  ctx.lanes->Drain(ctx.run_units, [&ctx](std::vector<uint32_t>& files) {
    for (uint32_t i : files) {
      try {
        ReadPrefix(ctx, i, ReadMode::Blocking);
      } catch (...) {
        ctx.files[i].failure = ThrownFailure(ctx.files[i].target.path);
      }
    }
  });
}

// The content stage's work: the batches (files of one group, at most kMaxFilesTogether), the
// largest first, taken one after another by the workers' side-by-side reads.
struct ContentWork {
  std::vector<uint32_t> files;   // every batch's files, batch after batch
  std::vector<size_t> first;     // where each batch begins in files; one more at the end
  std::vector<TogetherFile> io;  // beside files
  std::vector<WholeHash> results;
  std::atomic<size_t> next{0};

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
    file.failure = result.failure;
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

// Inside a catch block: the files of the batches a unit took that have not ended get what the
// throw stands for (they end with it once the stage is over).
template <typename Batches>
void AbandonBatches(StageContext& ctx, ContentWork& work, const Batches& batches) {
  const Failure thrown = ThrownFailure({});
  for (auto b : batches) {
    for (size_t k = work.first[b]; k < work.first[b + 1]; ++k) {
      const uint32_t i = work.files[k];
      if (ctx.Ended(i)) continue;
      StageFile& file = ctx.files[i];
      file.progress.reset();
      file.failure = thrown.About(file.target.path);
    }
  }
}

// One unit of the content stage: one worker's side-by-side reads, taking batches until none is
// left, many at once so that the MD5 lanes stay full.
void ContentUnit(StageContext& ctx, ContentWork& work) {
  std::vector<size_t> taken;
  try {
    ctx.Hook("post");
    taken.reserve(work.Batches());
    HashTogetherMany(
        [&]() -> std::span<TogetherFile> {
          const size_t b = work.next.fetch_add(1);
          if (b >= work.Batches()) return {};
          taken.push_back(b);
          return work.Batch(b);
        },
        [&](std::span<TogetherFile> batch) { BatchEnded(ctx, work, batch); }, kMaxFilesAtOnce,
        ctx.folders, ctx.stop);
  } catch (...) {
    AbandonBatches(ctx, work, taken);
  }
}

// The batches of one spinning disk that must come from it, on one thread: a few files at a
// time with ordinary reads, each batch from where its cached-only read stopped. The disk's
// read-ahead keeps every open file's next bytes coming while the pieces are compared and
// hashed, and the MD5s of the batches still share the lanes.
void LaneUnit(StageContext& ctx, ContentWork& work, const std::vector<uint32_t>& batches) {
  size_t next = 0;
  try {
    for (uint32_t b : batches) {
      for (TogetherFile& io : work.Batch(b))
        io.cached_only = false;
    }
    HashTogetherMany(
        [&]() -> std::span<TogetherFile> {
          if (next >= batches.size()) return {};
          return work.Batch(batches[next++]);
        },
        [&](std::span<TogetherFile> batch) { BatchEnded(ctx, work, batch); }, kLaneFilesAtOnce,
        ctx.folders, ctx.stop);
  } catch (...) {
    AbandonBatches(ctx, work, batches);
  }
}

}  // namespace

void RunUnitsHere(size_t count, const std::function<void(size_t)>& unit) {
  for (size_t i = 0; i < count; ++i)
    unit(i);
}

Failure ThrownFailure(const std::string& path) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return Failure::System(ENOMEM, path);
  } catch (...) {
    return Failure::System(EIO, path);
  }
}

StageContext::StageContext(std::vector<StageFile>& files_in, FolderCache& folders_in)
    : files(files_in),
      folders(folders_in),
      m_ended(std::make_unique<std::atomic<bool>[]>(files_in.size())) {
  int64_t total = 0;
  for (StageFile& file : files) {
    file.unread = file.target.facts.bytes;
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

void StageContext::End(uint32_t file) {
  if (m_ended[file].exchange(true, std::memory_order_acq_rel)) return;
  NothingToRead(file);
  if (on_end) on_end(file);
}

void StageContext::EndAll(const std::vector<FileGroup>& groups, const Failure& why) {
  for (const FileGroup& group : groups) {
    for (uint32_t i : group) {
      if (Ended(i)) continue;
      StageFile& file = files[i];
      if (file.failure.ok() && !file.has_digest) file.failure = why.About(file.target.path);
      End(i);
    }
  }
}

void StageContext::EndRest(const Failure& why) {
  for (uint32_t i = 0; i < files.size(); ++i) {
    if (Ended(i)) continue;
    StageFile& file = files[i];
    if (file.failure.ok() && !file.has_digest) file.failure = why.About(file.target.path);
    End(i);
  }
}

std::vector<FileGroup> SplitByPrefix(const std::vector<FileGroup>& groups, StageContext& ctx) {
  // Walk order: row identities grow in the order the find appended the rows.
  std::vector<uint32_t> order;
  for (const FileGroup& group : groups) {
    for (uint32_t i : group) {
      if (!ctx.files[i].has_key) order.push_back(i);
    }
  }
  std::sort(order.begin(), order.end(), [&ctx](uint32_t a, uint32_t b) {
    return ctx.files[a].target.id < ctx.files[b].target.id;
  });
  std::vector<std::vector<uint32_t>> units;
  for (size_t first = 0; first < order.size();) {
    const std::string_view folder = FolderOf(ctx.files[order[first]].target.path);
    size_t end = first + 1;
    while (end < order.size() && end - first < kFolderUnitFiles &&
           FolderOf(ctx.files[order[end]].target.path) == folder)
      ++end;
    units.emplace_back(order.begin() + static_cast<ptrdiff_t>(first),
                       order.begin() + static_cast<ptrdiff_t>(end));
    first = end;
  }
  ctx.run_units(units.size(), [&](size_t u) { PrefixUnit(ctx, units[u]); });
  DrainPrefixLanes(ctx);

  std::vector<FileGroup> out;
  for (const FileGroup& group : groups) {
    // A file whose first bytes match no other is "无", never read on.
    std::vector<FileGroup> runs = SplitGroup(
        ctx, group, [&ctx](uint32_t i) { return ctx.files[i].failure.ok(); },
        [&ctx](uint32_t i) { return ctx.files[i].key; }, "decide");
    for (FileGroup& run : runs) {
      if (ctx.files[run.front()].complete) {
        for (uint32_t i : run) {
          ctx.files[i].has_digest = true;
          ctx.files[i].digest = ctx.files[i].key.bytes;
        }
      }
      out.push_back(std::move(run));
    }
  }
  return out;
}

std::vector<FileGroup> SplitByContent(const std::vector<FileGroup>& groups, StageContext& ctx) {
  ctx.Hook("content");
  std::vector<std::vector<uint32_t>> batches;
  for (const FileGroup& group : groups) {
    std::vector<uint32_t> unread;
    for (uint32_t i : group) {
      if (!ctx.files[i].has_digest) unread.push_back(i);
    }
    for (size_t k = 0; k < unread.size(); k += kMaxFilesTogether) {
      const size_t end = std::min(unread.size(), k + kMaxFilesTogether);
      batches.emplace_back(unread.begin() + static_cast<ptrdiff_t>(k),
                           unread.begin() + static_cast<ptrdiff_t>(end));
    }
  }
  // The largest first: the last batches to start are small, so the workers end together.
  std::stable_sort(batches.begin(), batches.end(), [&ctx](const auto& a, const auto& b) {
    return ctx.files[a.front()].target.facts.bytes > ctx.files[b.front()].target.facts.bytes;
  });
  if (!batches.empty()) {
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
    ctx.run_units(units, [&](size_t) { ContentUnit(ctx, work); });
    if (ctx.lanes != nullptr && !ctx.lanes->Empty()) {
      ctx.lanes->Drain(ctx.run_units, [&](std::vector<uint32_t>& batches_of_lane) {
        LaneUnit(ctx, work, batches_of_lane);
      });
    }
  }

  std::vector<FileGroup> out;
  for (const FileGroup& group : groups) {
    std::vector<FileGroup> runs = SplitGroup(
        ctx, group, [&ctx](uint32_t i) { return ctx.files[i].has_digest; },
        [&ctx](uint32_t i) { return ctx.files[i].digest; });
    for (FileGroup& run : runs)
      out.push_back(std::move(run));
  }
  return out;
}

}  // namespace quelvane
