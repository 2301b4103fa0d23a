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
// Defer is safe from any thread; Drain hands each lane's items, in the order they came, to one
// call of `work`, the lanes side by side, so that each disk is read by one thread at a time.
class DiskLanes {
 public:
  explicit DiskLanes(int lane_count);

  int LaneCount() const { return static_cast<int>(m_lanes.size()); }
  void Defer(int lane, uint32_t item);
  bool Empty() const;

  // `run_lanes` runs its body for lane indexes 0..count-1, on as many threads as it likes;
  // `work` reads one lane's items as its disk likes best. Leaves the lanes empty.
  void Drain(const std::function<void(size_t count, const std::function<void(size_t)>&)>& run_lanes,
             const std::function<void(std::vector<uint32_t>& items)>& work);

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
