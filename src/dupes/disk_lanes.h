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

// Files waiting for their disk, by lane. Defer is safe from any thread; Drain runs each lane's
// files in the order they came, one after another, the lanes side by side.
class DiskLanes {
 public:
  explicit DiskLanes(int lane_count);

  int LaneCount() const { return static_cast<int>(m_lanes.size()); }
  void Defer(int lane, uint32_t file);
  bool Empty() const;

  // Runs every deferred file through `read`, one file at a time per lane. `run_lanes` runs
  // its body for lane indexes 0..count-1, on as many threads as it likes. Leaves the lanes
  // empty. A throw from `read` goes to `failed` with the file (called inside a catch block),
  // and the lane goes on with its next file.
  void Drain(const std::function<void(size_t count, const std::function<void(size_t)>&)>& run_lanes,
             const std::function<void(uint32_t file)>& read,
             const std::function<void(uint32_t file)>& failed);

  // Most reads that ran on one lane at once: 1 once any lane read, 0 before.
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
