#pragma once
// Reproducible bytes that do not compress, from a seeded xorshift: a test's
// images and old flash contents are the same on every run.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace TestSupport {
inline std::vector<uint8_t> SeededBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  uint32_t x = seed * 2654435761u + 7;
  for (uint8_t& v : b) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v = uint8_t(x >> 9);
  }
  return b;
}
}  // namespace TestSupport
