#pragma once
// A sequence that grows in fixed chunks: elements never move once added, growing never copies
// what is there, and no more than one chunk stands empty. For the million-row lists, where a
// vector that doubles would copy every row at each step and could hold up to twice their room.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quelvane {

template <typename T, size_t kChunkBits = 16>
class ChunkedVector {
 public:
  static constexpr size_t kChunk = size_t{1} << kChunkBits;

  ChunkedVector() = default;
  ChunkedVector(ChunkedVector&&) noexcept = default;
  ChunkedVector& operator=(ChunkedVector&&) noexcept = default;
  ChunkedVector(const ChunkedVector& other) { *this = other; }
  ChunkedVector& operator=(const ChunkedVector& other) {
    if (this == &other) return *this;
    clear();
    for (size_t i = 0; i < other.size(); ++i)
      push_back(other[i]);
    return *this;
  }

  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  T& operator[](size_t i) { return m_chunks[i >> kChunkBits][i & (kChunk - 1)]; }
  const T& operator[](size_t i) const { return m_chunks[i >> kChunkBits][i & (kChunk - 1)]; }

  void push_back(const T& value) {
    if ((m_size >> kChunkBits) == m_chunks.size()) m_chunks.push_back(std::make_unique<T[]>(kChunk));
    (*this)[m_size] = value;
    ++m_size;
  }
  // Frees every chunk.
  void clear() {
    m_chunks.clear();
    m_chunks.shrink_to_fit();
    m_size = 0;
  }

  template <typename Self, typename Ref>
  class Iter {
   public:
    Iter(Self* v, size_t i) : m_v(v), m_i(i) {}
    Ref operator*() const { return (*m_v)[m_i]; }
    Iter& operator++() {
      ++m_i;
      return *this;
    }
    bool operator!=(const Iter& o) const { return m_i != o.m_i; }

   private:
    Self* m_v;
    size_t m_i;
  };
  auto begin() { return Iter<ChunkedVector, T&>(this, 0); }
  auto end() { return Iter<ChunkedVector, T&>(this, m_size); }
  auto begin() const { return Iter<const ChunkedVector, const T&>(this, 0); }
  auto end() const { return Iter<const ChunkedVector, const T&>(this, m_size); }

 private:
  std::vector<std::unique_ptr<T[]>> m_chunks;
  size_t m_size = 0;
};

}  // namespace quelvane
