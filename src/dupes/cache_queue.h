#pragma once
// What is to be written to the digest cache's file: the records passes made, and the paths of
// entries that lookups used whose last-seen day is to move on to today. Records wait here until
// a batch is full or someone flushes, so that the file is written in large transactions, never
// one per file.
//
// The paths are copied into one growing byte array per kind, not into a string each: a first
// pass over a million files queues a million records, and the queue costs a copy of their
// bytes and a fixed-size record each.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "dupes/cache_entry.h"
#include "dupes/cache_store.h"

namespace quelvane {

class CacheWriteQueue {
 public:
  // A batch is full at batch_rows records.
  explicit CacheWriteQueue(size_t batch_rows) : m_batch_rows(batch_rows) {}

  // Everything that was queued, ready for CacheStore::Write: the records in path order (the
  // records of one path in the order they came, so that the last one wins), the seen paths in
  // path order. The views point into the batch's own bytes.
  struct Batch {
    std::vector<char> record_bytes;
    std::vector<char> seen_bytes;
    std::vector<CacheRecord> records;
    std::vector<std::string_view> seen;
  };

  // Queues a record. True when a batch is full (time to write it). Thread-safe. Throws
  // std::bad_alloc, and then nothing is queued.
  bool Add(std::string_view path, const CacheEntry& entry);
  // Queues paths whose entries are to be marked seen today. Thread-safe. Throws std::bad_alloc,
  // and then none of them is queued.
  void AddSeen(std::span<const std::string_view> paths);

  bool Full() const;
  // Takes everything queued. Thread-safe. Throws std::bad_alloc, and then the queue is empty.
  Batch Take();
  // Forgets everything queued. Thread-safe.
  void Clear();

 private:
  struct Queued {
    uint64_t offset = 0;  // where the path starts in m_record_bytes
    uint64_t length = 0;
    CacheEntry entry;
  };
  struct Span {
    uint64_t offset = 0;
    uint64_t length = 0;
  };

  const size_t m_batch_rows;
  mutable std::mutex m_mutex;
  std::vector<char> m_record_bytes;
  std::vector<Queued> m_records;
  std::vector<char> m_seen_bytes;
  std::vector<Span> m_seen;
};

}  // namespace quelvane
