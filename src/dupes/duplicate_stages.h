#pragma once
// The work of a duplicate pass, as plain stages over groups of candidates. Each stage takes
// groups that may hold duplicates and returns the groups that still may, narrower each time:
//
//   by byte count and identity (MarkDuplicateCandidates, on the owning thread)
//   -> by prefix key (SplitByPrefix: the first bytes of every file)
//   -> by content (SplitByContent: the files read whole side by side, MD5 once per content)
//
// A file leaves the stages when it ends: it failed, it matched no other file, or it has its
// digest. The stages touch no list, view or dispatcher; they run on whatever thread calls them
// and spread their work through StageContext::run_units, so the same code runs on the pool in
// the program and on one thread in a test.
//
// Each unit of work (the files of one folder, one worker's side-by-side reads, one disk's lane,
// the split of a stretch of groups) runs inside one failure boundary, StageContext::Spread: what
// a unit throws (an allocation that fails) ends the unit, and its files that have no result yet
// get what the throw stands for (a split then goes on with the groups the unit did not reach).
// The stage code itself never catches.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <stop_token>
#include <string_view>
#include <unordered_map>
#include <span>
#include <vector>

#include "dupes/disk_lanes.h"
#include "dupes/file_hashing.h"
#include "platform/failure.h"
#include "platform/folder_cache.h"

namespace quelvane {

// Why a candidate ended without a digest, in five bytes: a million candidates must not carry a
// path each. The path a failure names is the file's own, unless StageContext keeps another one
// for it (a folder above the file that could not be opened); StageContext::FailureOf gives the
// whole failure.
class __attribute__((packed)) StageFailure {
 public:
  StageFailure() = default;
  explicit StageFailure(const Failure& failure)
      : m_error(failure.error), m_reason(static_cast<uint8_t>(failure.reason)) {}
  FailureReason reason() const { return static_cast<FailureReason>(m_reason); }
  int error() const { return m_error; }
  bool ok() const { return reason() == FailureReason::None; }

 private:
  int32_t m_error = 0;
  uint8_t m_reason = 0;
};

// One candidate with what the stages learn about it. A file is worked on by one thread at a
// time; the stages hand it on at their ends, where every unit of work has finished. Kept small:
// a pass over a million small files holds a million of these.
struct StageFile {
  HashTarget target;
  PrefixKey key{};
  Md5Digest digest{};
  std::unique_ptr<HashProgress> progress;  // a whole-file read to go on from the disk
  // Bytes it still counts in StageContext::bytes_left: its size less what was read of it,
  // 0 once it ended.
  uint64_t unread = 0;
  int16_t lane = -1;  // its spinning disk's lane; -1 when its disk does not spin
  bool has_key : 1 = false;            // key is known (read, or from the digest cache)
  bool complete : 1 = false;           // the prefix reached the end of the file: key is its MD5
  bool key_from_cache : 1 = false;     // key came from the digest cache
  bool digest_from_cache : 1 = false;  // so did the digest
  bool has_digest : 1 = false;
  StageFailure failure;  // why it ended without a digest, in whichever stage
};
static_assert(sizeof(StageFile) == 72);

// Indexes into the stage files; the files of one group have one byte count.
using FileGroup = std::vector<uint32_t>;

// Runs unit(0) .. unit(count - 1), in any order and on any threads, and returns once all
// have run. The units it is given never throw (StageContext::Spread catches for them).
using RunUnits = std::function<void(size_t count, const std::function<void(size_t)>& unit)>;

// RunUnits on the calling thread alone.
void RunUnitsHere(size_t count, const std::function<void(size_t)>& unit);

// Why a file ended when the work on it threw: out of memory, or some other fault of our own.
// Called inside a catch block.
Failure ThrownFailure(std::string_view path);

// What the stages share: the files, how to reach them, how to spread work, and how to tell
// that a file ended.
class StageContext {
 public:
  StageContext(std::vector<StageFile>& files, FolderCache& folders);

  std::vector<StageFile>& files;
  FolderCache& folders;
  uint32_t prefix_bytes = kDefaultPrefixBytes;
  std::stop_token stop;
  RunUnits run_units = RunUnitsHere;
  int workers = 1;  // threads run_units spreads over
  // Where files of a spinning disk wait when their bytes are not in memory; required when a
  // file has a lane.
  DiskLanes* lanes = nullptr;
  // The folder cache has room for the folders of every file the stages may still read.
  bool folders_reserved = false;
  // Called as files end, on the thread that ended them, with how many just ended: every file
  // is counted once.
  std::function<void(size_t files)> on_end;
  // For tests: called at the named points ("post" as a unit of work starts, "decide" as a
  // group is split, "content" as the content stage starts reading, "batch" as a batch of the
  // content stage ended), where it may throw as an allocation there could.
  std::function<void(const char* where)> fault_hook;
  std::atomic<uint64_t> bytes_read{0};
  // What the files that have not ended still hold unread: every size at first, less each read
  // and each end. An estimate of what is left to read, kept as the work goes so that showing it
  // costs nothing.
  std::atomic<int64_t> bytes_left{0};

  // Counts bytes read of one file, by the thread working on it.
  void Read(uint32_t file, uint64_t bytes);
  // The file needs no more reads (its digest is known): it leaves bytes_left.
  void NothingToRead(uint32_t file);

  // Sets why a file has no result (Failure::Ok() clears it). Safe from any thread, one thread
  // per file at a time.
  void SetFailure(uint32_t file, const Failure& why);
  // The whole failure of a file: its reason, errno and the path it names.
  Failure FailureOf(uint32_t file) const;

  // Ends a file; a file ends once, whichever call comes first.
  void End(uint32_t file);
  // Ends each of the files as End does, told to on_end at once.
  void EndEach(std::span<const uint32_t> ended);
  bool Ended(uint32_t file) const { return m_ended[file].load(std::memory_order_acquire); }
  // Ends every file of the group that has not ended, with `why` where it has neither a failure
  // nor a digest yet.
  void EndFiles(const FileGroup& group, const Failure& why);
  // The same for every file of the groups.
  void EndAll(const std::vector<FileGroup>& groups, const Failure& why);
  // Ends every file that has not ended, as EndAll does.
  void EndRest(const Failure& why);

  // What a unit that threw leaves to do: `unit` is its number, `why` what the throw stands for.
  using UnitFailed = std::function<void(size_t unit, const Failure& why)>;
  // Runs unit(0) .. unit(count - 1) through run_units, each inside the one failure boundary of
  // the stages: a unit that throws is over, and failed(u, ThrownFailure) gives the files it
  // held that have no result yet that failure (or ends them). When `failed` throws as well, the
  // throw goes on to the caller once the other units have run.
  void Spread(size_t count, const std::function<void(size_t)>& unit, const UnitFailed& failed);

  void Hook(const char* where) const {
    if (fault_hook) fault_hook(where);
  }

 private:
  std::unique_ptr<std::atomic<bool>[]> m_ended;
  // Failures that name another path than their file's own, by file.
  mutable std::mutex m_paths_mutex;
  std::unordered_map<uint32_t, std::string> m_other_paths;
};

// Reads the first bytes of every file of the groups that has no key yet, in walk order (row
// identity) and folder by folder, so one open folder serves its files. Files of a spinning disk
// take what is in memory first and wait in their lane for the rest. Then splits each group into
// runs of equal prefix keys: a file that failed, or whose key matches no other, ends. In a run of
// files read to their end, each file has its digest (its key). Returns the runs of two or more
// files.
std::vector<FileGroup> SplitByPrefix(const std::vector<FileGroup>& groups, StageContext& ctx);

// Reads the files of every group whole, up to kMaxFilesTogether side by side, comparing their
// pieces: MD5 runs once per distinct content. A file of a spinning disk that needs the disk
// goes on alone in its lane. Groups whose files have their digests already pass through. A file
// that failed, or whose digest matches no other, ends (with its digest). Returns the groups of
// equal digests.
std::vector<FileGroup> SplitByContent(const std::vector<FileGroup>& groups, StageContext& ctx);

}  // namespace quelvane
