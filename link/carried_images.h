#pragma once
// The two programs for the GPS chip as the application carries them. The
// build generates their data from the chips' flat images: each image's bytes
// are directly followed by its 32-bit little-endian image length word.
#include <cstdint>

struct CarriedImage {
  const uint8_t* bytes;
  const uint8_t* lengthWord;  // directly behind the bytes
};

extern const CarriedImage StageOneLoader;
extern const CarriedImage FlashAgent;

// The image's byte count, always taken from its length word.
inline uint32_t CarriedImageLength(const CarriedImage& image) {
  const uint8_t* w = image.lengthWord;
  return uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
}
