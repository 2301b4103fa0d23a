#pragma once
// Reading from spinning disks. A seek between two files costs more than hashing both on one
// core, so the files of one spinning disk that must come from the disk are read one file at a
// time, straight through, in the disk's lane. What is already in memory is taken on any worker
// first (cached-only reads); only the files that need the disk wait for their lane.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quelvane {

// Whether a device number belongs to a spinning disk.
using DeviceSpins = std::function<bool(uint64_t device)>;

// The lane of every file, by its device: the index of its spinning disk, or -1 when its disk
// does not spin. `spins` is asked once per device; empty: ask the system.
std::vector<int> AssignLanes(const std::vector<uint64_t>& devices, const DeviceSpins& spins,
                             int& lane_count);

// Work waiting for its disk, by lane: items (files, or groups of files) named by number.
// Defer is safe from any thread. TakeAll takes every lane's items, in the order they came; each
// lane's list is then read by one thread, inside ReadLane, the lanes side by side, so that each
// disk is read by one thread at a time.
class DiskLanes {
 public:
  explicit DiskLanes(int lane_count);

  int LaneCount() const { return static_cast<int>(m_lanes.size()); }
  void Defer(int lane, uint32_t item);
  bool Empty() const;

  // Every lane's waiting items, one list per lane (empty for an idle lane); leaves the lanes
  // empty.
  std::vector<std::vector<uint32_t>> TakeAll();
  // Runs `read`, which reads the items of one lane, counted as a reader of that lane (also
  // when it throws).
  void ReadLane(size_t lane, const std::function<void()>& read);

  // Most threads that read one lane at once: 1 once any lane read, 0 before.
  int PeakPerLane() const { return m_peak.load(); }

 private:
  struct Lane {
    std::mutex mutex;
    std::vector<uint32_t> waiting;
    std::atomic<int> running{0};
  };
  std::vector<std::unique_ptr<Lane>> m_lanes;
  std::atomic<int> m_peak{0};
};

}  // namespace quelvane
