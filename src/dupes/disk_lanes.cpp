/*
 * Gives each file a lane by its device, numbering only spinning disks, and keeps one queue of
 * deferred item numbers per lane, each under its own mutex. Defer appends, TakeAll swaps every
 * queue out, and ReadLane runs a reader while counting that lane's concurrent readers and
 * recording the highest count.
 */
#include "dupes/disk_lanes.h"

#include <unordered_map>

#include "platform/block_device.h"

namespace quelvane {

std::vector<int> AssignLanes(const std::vector<uint64_t>& devices, const DeviceSpins& spins,
                             int& lane_count) {
  // Example: devices {7,7,9,7} with only 7 spinning give lanes {0,0,-1,0} and lane_count 1.
  lane_count = 0;
  std::unordered_map<uint64_t, int> lane_of;  // device -> lane, -1 when it does not spin
  std::vector<int> lanes(devices.size(), -1);
  for (size_t i = 0; i < devices.size(); ++i) {
    // Files next to each other mostly lie on one device: no lookup for those.
    if (i > 0 && devices[i] == devices[i - 1]) {
      lanes[i] = lanes[i - 1];
      continue;
    }
    auto [it, added] = lane_of.try_emplace(devices[i], -1);
    // Only a newly added device is asked, so each device is checked once.
    if (added && (spins ? spins(devices[i]) : IsRotationalDevice(devices[i]))) {
      it->second = lane_count++;
    }
    lanes[i] = it->second;
  }
  return lanes;
}

DiskLanes::DiskLanes(int lane_count) {
  for (int i = 0; i < lane_count; ++i)
    m_lanes.push_back(std::make_unique<Lane>());
}

void DiskLanes::Defer(int lane, uint32_t item) {
  // at() throws for a lane out of range, including -1.
  Lane& l = *m_lanes.at(static_cast<size_t>(lane));
  std::lock_guard lock(l.mutex);
  l.waiting.push_back(item);
}

bool DiskLanes::Empty() const {
  for (const auto& lane : m_lanes) {
    std::lock_guard lock(lane->mutex);
    if (!lane->waiting.empty()) return false;
  }
  return true;
}

std::vector<std::vector<uint32_t>> DiskLanes::TakeAll() {
  std::vector<std::vector<uint32_t>> taken(m_lanes.size());
  for (size_t i = 0; i < m_lanes.size(); ++i) {
    std::lock_guard lock(m_lanes[i]->mutex);
    taken[i].swap(m_lanes[i]->waiting);
  }
  return taken;
}

void DiskLanes::ReadLane(size_t index, const std::function<void()>& read) {
  Lane& lane = *m_lanes.at(index);
  const int now = lane.running.fetch_add(1) + 1;
  int peak = m_peak.load();
  // A failed exchange reloads peak; the loop stops once peak is at least now.
  while (now > peak && !m_peak.compare_exchange_weak(peak, now)) {
  }
  // The destructor lowers the count even when read throws.
  struct Leave {
    std::atomic<int>& running;
    ~Leave() { running.fetch_sub(1); }
  } leave{lane.running};
  read();
}

}  // namespace quelvane
