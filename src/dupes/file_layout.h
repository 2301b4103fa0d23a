#pragma once
// The pieces the files kept beside the digest cache are written and read with: numbers stored
// little-endian in a given count of bytes, and a running XXH3 checksum.
#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace quelvane {

inline void PutLe(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint64_t GetLe(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value |= static_cast<uint64_t>(at[i]) << (8 * i);
  return value;
}

// A 64-bit XXH3 state, freed with its owner. Throws std::bad_alloc.
class HashState {
 public:
  HashState() : m_state(XXH3_createState()) {
    if (m_state == nullptr) throw std::bad_alloc();
    XXH3_64bits_reset(m_state);
  }
  ~HashState() { XXH3_freeState(m_state); }
  HashState(const HashState&) = delete;
  HashState& operator=(const HashState&) = delete;
  void Add(const void* data, size_t size) { XXH3_64bits_update(m_state, data, size); }
  uint64_t Digest() const { return XXH3_64bits_digest(m_state); }

 private:
  XXH3_state_t* m_state;
};

}  // namespace quelvane
