/*
 * Queues cache records and seen paths under one mutex, copying each path's bytes onto the end of
 * one shared byte vector and keeping only an offset and a length per item. Because of that layout,
 * Take can swap all four vectors out in one short locked step and build the string views and sort
 * them outside the lock. Add and AddSeen each undo their own partial appends when a copy throws.
 */
#include "dupes/cache_queue.h"

#include <algorithm>
#include <utility>

namespace quelvane {

bool CacheWriteQueue::Add(std::string_view path, const CacheEntry& entry) {
  std::lock_guard lock(m_mutex);
  // The record goes in before its bytes so that a throw while copying the path can pop it again.
  // Its offset is the byte count before the copy.
  m_records.push_back(Queued{m_record_bytes.size(), path.size(), entry});
  try {
    m_record_bytes.insert(m_record_bytes.end(), path.begin(), path.end());
  } catch (...) {
    m_records.pop_back();
    throw;
  }
  return m_records.size() >= m_batch_rows;
}

void CacheWriteQueue::AddSeen(std::span<const std::string_view> paths) {
  if (paths.empty()) return;
  std::lock_guard lock(m_mutex);
  // These are the sizes before the loop. A throw partway through cuts both vectors back to them,
  // which drops every path of this call.
  const size_t marks = m_seen.size(), bytes = m_seen_bytes.size();
  try {
    for (std::string_view path : paths) {
      m_seen.push_back(Span{m_seen_bytes.size(), path.size()});
      m_seen_bytes.insert(m_seen_bytes.end(), path.begin(), path.end());
    }
  } catch (...) {
    m_seen.resize(marks);
    m_seen_bytes.resize(bytes);
    throw;
  }
}

bool CacheWriteQueue::Full() const {
  std::lock_guard lock(m_mutex);
  return m_records.size() >= m_batch_rows;
}

void CacheWriteQueue::Clear() {
  std::lock_guard lock(m_mutex);
  m_records.clear();
  m_record_bytes.clear();
  m_seen.clear();
  m_seen_bytes.clear();
}

CacheWriteQueue::Batch CacheWriteQueue::Take() {
  Batch batch;
  std::vector<Queued> records;
  std::vector<Span> seen;
  {
    std::lock_guard lock(m_mutex);
    records.swap(m_records);
    seen.swap(m_seen);
    batch.record_bytes.swap(m_record_bytes);
    batch.seen_bytes.swap(m_seen_bytes);
  }
  // The views are made once the bytes no longer grow; moving a vector keeps its buffer.
  batch.records.reserve(records.size());
  for (const Queued& q : records) {
    batch.records.push_back(
        CacheRecord{std::string_view(batch.record_bytes.data() + q.offset, q.length), q.entry});
  }
  batch.seen.reserve(seen.size());
  for (const Span& s : seen)
    batch.seen.emplace_back(batch.seen_bytes.data() + s.offset, s.length);
  // In path order, the table's own order, so that neighbouring writes share pages. A pass
  // records in that order already.
  auto by_path = [](const CacheRecord& a, const CacheRecord& b) { return a.path < b.path; };
  if (!std::is_sorted(batch.records.begin(), batch.records.end(), by_path))
    std::stable_sort(batch.records.begin(), batch.records.end(), by_path);
  if (!std::is_sorted(batch.seen.begin(), batch.seen.end()))
    std::sort(batch.seen.begin(), batch.seen.end());
  return batch;
}

}  // namespace quelvane
