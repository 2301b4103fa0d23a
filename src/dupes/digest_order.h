#pragma once
// Sixteen-byte keys (prefix keys, digests) as two numbers that order as their bytes do, so that
// sorting many of them compares numbers instead of calling memcmp through pointers.
#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>

namespace quelvane {

struct KeyOrder {
  uint64_t high = 0;
  uint64_t low = 0;
  auto operator<=>(const KeyOrder&) const = default;
};

inline KeyOrder OrderOf(const std::array<uint8_t, 16>& bytes) {
  KeyOrder order;
  std::memcpy(&order.high, bytes.data(), 8);
  std::memcpy(&order.low, bytes.data() + 8, 8);
  if constexpr (std::endian::native == std::endian::little) {
    order.high = __builtin_bswap64(order.high);
    order.low = __builtin_bswap64(order.low);
  }
  return order;
}

}  // namespace quelvane
