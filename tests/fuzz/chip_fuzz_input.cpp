// The source of every choice of the chip fuzzer: a seeded generator
// (splitmix64), or the bytes of a fuzzer input taken as few at a time as
// each choice needs.
#include "tests/fuzz/chip_fuzz_session.h"

namespace ChipFuzz {

namespace {

struct InputState {
  const uint8_t* data = nullptr;
  size_t size = 0, at = 0;
  bool fromData = false;
  uint64_t rng = 0;
};
InputState In;

uint32_t TakeBytes(int count) {
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) v = v << 8 | (In.at < In.size ? In.data[In.at++] : 0);
  return v;
}

// splitmix64
uint32_t NextRandom() {
  uint64_t z = (In.rng += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return uint32_t((z ^ (z >> 31)) >> 16);
}

}  // namespace

// A choice below n (n > 0); from fuzzer input it takes as few bytes as n needs.
uint32_t Below(uint32_t n) {
  if (n <= 1) return 0;
  if (!In.fromData) return NextRandom() % n;
  return TakeBytes(n <= 0x100 ? 1 : n <= 0x10000 ? 2 : 4) % n;
}

uint32_t AnyWord() {
  return In.fromData ? TakeBytes(4) : NextRandom() ^ (NextRandom() << 16);
}
bool OneIn(uint32_t n) {
  return Below(n) == 0;
}

void SeedInput(uint64_t seed) {
  In = InputState();
  In.rng = seed;
}

void DataInput(const uint8_t* data, size_t size) {
  In = InputState();
  In.data = data;
  In.size = size;
  In.fromData = true;
}

bool InputLeft() {
  return !In.fromData || In.at < In.size;
}

}  // namespace ChipFuzz
