#include "dupes/duplicate_stages.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <string_view>

namespace quelvane {

namespace {

// Files of one folder at most per unit of the prefix stage.
constexpr size_t kFolderUnitFiles = 64;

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
  ctx.bytes_read.fetch_add(prefix.bytes_read, std::memory_order_relaxed);
  if (prefix.needs_disk) {
    ctx.lanes->Defer(file.lane, index);  // again, from the disk
    return;
  }
  file.failure = std::move(prefix.failure);
  file.key = prefix.key;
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

// The files of a spinning disk that must come from it, one at a time per disk.
void DrainLanes(StageContext& ctx, const std::function<void(uint32_t)>& read) {
  if (ctx.lanes == nullptr || ctx.lanes->Empty()) return;
  ctx.lanes->Drain(ctx.run_units, read, [&ctx](uint32_t index) {
    StageFile& file = ctx.files[index];
    file.progress.reset();
    file.failure = ThrownFailure(file.target.path);
  });
}

// One unit of the content stage: files of one group read side by side.
void ContentUnit(StageContext& ctx, const std::vector<uint32_t>& batch) {
  try {
    ctx.Hook("post");
    std::vector<WholeHash> results(batch.size());
    std::vector<TogetherFile> io(batch.size());
    for (size_t k = 0; k < batch.size(); ++k) {
      StageFile& file = ctx.files[batch[k]];
      io[k] = TogetherFile{&file.target, file.lane >= 0, &file.progress, &results[k]};
    }
    HashTogether(io, ctx.folders, ctx.stop);
    for (size_t k = 0; k < batch.size(); ++k) {
      StageFile& file = ctx.files[batch[k]];
      ctx.bytes_read.fetch_add(results[k].bytes_read, std::memory_order_relaxed);
      if (results[k].needs_disk) {
        // It goes on alone from where it stopped, so that its disk reads it straight through.
        ctx.lanes->Defer(file.lane, batch[k]);
        continue;
      }
      file.failure = results[k].failure;
      if (file.failure.ok()) {
        file.has_digest = true;
        file.digest = results[k].digest;
      }
      ctx.End(batch[k]);  // its result is final: the progress display counts it now
    }
  } catch (...) {
    const Failure thrown = ThrownFailure({});
    for (uint32_t i : batch) {
      if (ctx.Ended(i)) continue;
      StageFile& file = ctx.files[i];
      file.progress.reset();
      file.failure = thrown.About(file.target.path);
    }
  }
}

void ReadRest(StageContext& ctx, uint32_t index) {
  StageFile& file = ctx.files[index];
  WholeHash whole;
  try {
    if (!file.progress) file.progress = std::make_unique<HashProgress>();
    whole = HashRest(file.target, *file.progress, ctx.folders, ctx.stop, ReadMode::Blocking);
  } catch (...) {
    whole = WholeHash{};
    whole.failure = ThrownFailure(file.target.path);
  }
  file.progress.reset();
  ctx.bytes_read.fetch_add(whole.bytes_read, std::memory_order_relaxed);
  file.failure = whole.failure;
  if (whole.failure.ok()) {
    file.has_digest = true;
    file.digest = whole.digest;
  }
  ctx.End(index);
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
      m_ended(std::make_unique<std::atomic<bool>[]>(files_in.size())) {}

void StageContext::End(uint32_t file) {
  if (m_ended[file].exchange(true, std::memory_order_acq_rel)) return;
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

std::vector<FileGroup> SplitByPrefix(const std::vector<FileGroup>& groups, StageContext& ctx) {
  // Walk order: row identities grow in the order the find appended the rows.
  std::vector<uint32_t> order;
  for (const FileGroup& group : groups)
    order.insert(order.end(), group.begin(), group.end());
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
  DrainLanes(ctx, [&ctx](uint32_t i) { ReadPrefix(ctx, i, ReadMode::Blocking); });

  std::vector<FileGroup> out;
  for (const FileGroup& group : groups) {
    // First decide, which may allocate and so throw, while every file of the group is still
    // this call's own; then end the files that leave.
    std::vector<uint32_t> leave;
    std::vector<FileGroup> runs;
    try {
      ctx.Hook("decide");
      std::vector<uint32_t> ok;
      for (uint32_t i : group)
        (ctx.files[i].failure.ok() ? ok : leave).push_back(i);
      std::stable_sort(ok.begin(), ok.end(), [&ctx](uint32_t a, uint32_t b) {
        return ctx.files[a].key < ctx.files[b].key;
      });
      // Its first bytes match no other file: "无", never read on.
      runs = Runs(ok, [&ctx](uint32_t i) { return ctx.files[i].key; }, leave);
      out.reserve(out.size() + runs.size());
    } catch (...) {
      ctx.EndAll({group}, ThrownFailure({}));
      continue;
    }
    for (uint32_t i : leave)
      ctx.End(i);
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
  ctx.run_units(batches.size(), [&](size_t b) { ContentUnit(ctx, batches[b]); });
  DrainLanes(ctx, [&ctx](uint32_t i) { ReadRest(ctx, i); });

  std::vector<FileGroup> out;
  for (const FileGroup& group : groups) {
    std::vector<uint32_t> leave;
    std::vector<FileGroup> runs;
    try {
      std::vector<uint32_t> ok;
      for (uint32_t i : group)
        (ctx.files[i].has_digest ? ok : leave).push_back(i);
      std::stable_sort(ok.begin(), ok.end(), [&ctx](uint32_t a, uint32_t b) {
        return ctx.files[a].digest < ctx.files[b].digest;
      });
      runs = Runs(ok, [&ctx](uint32_t i) { return ctx.files[i].digest; }, leave);
      out.reserve(out.size() + runs.size());
    } catch (...) {
      // Every file of the group has its result; only the grouping could not be made here.
      ctx.EndAll({group}, ThrownFailure({}));
      continue;
    }
    for (uint32_t i : leave)
      ctx.End(i);
    for (FileGroup& run : runs)
      out.push_back(std::move(run));
  }
  return out;
}

}  // namespace quelvane
