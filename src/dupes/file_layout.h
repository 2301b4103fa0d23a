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

// An XXH3 state, of the 64-bit hash or (wide) of the 128-bit one, freed with its owner. Throws
// std::bad_alloc.
class HashState {
 public:
  explicit HashState(bool wide = false) : m_wide(wide), m_state(XXH3_createState()) {
    if (m_state == nullptr) throw std::bad_alloc();
    if (m_wide) {
      XXH3_128bits_reset(m_state);
    } else {
      XXH3_64bits_reset(m_state);
    }
  }
  ~HashState() { XXH3_freeState(m_state); }
  HashState(const HashState&) = delete;
  HashState& operator=(const HashState&) = delete;
  void Add(const void* data, size_t size) {
    if (m_wide) {
      XXH3_128bits_update(m_state, data, size);
    } else {
      XXH3_64bits_update(m_state, data, size);
    }
  }
  uint64_t Digest() const { return XXH3_64bits_digest(m_state); }
  XXH128_hash_t Digest128() const { return XXH3_128bits_digest(m_state); }

 private:
  bool m_wide;
  XXH3_state_t* m_state;
};

}  // namespace quelvane
