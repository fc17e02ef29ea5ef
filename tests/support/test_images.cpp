// Carried images for the link and application tests: a 1200-byte loader and
// a 2600-byte agent of recognisable bytes, laid out as the build lays out the
// real ones (bytes, then the little-endian length word).
#include "link/carried_images.h"

namespace {

const uint32_t TEST_AGENT_LENGTH = 2600;
const uint32_t TEST_LOADER_LENGTH = 1200;

struct TestImages {
  uint8_t agent[TEST_AGENT_LENGTH];
  uint8_t agentWord[4];
  uint8_t loader[TEST_LOADER_LENGTH];
  uint8_t loaderWord[4];
};

constexpr void PutWord(uint8_t* w, uint32_t n) {
  for (int i = 0; i < 4; ++i) w[i] = uint8_t(n >> (8 * i));
}

constexpr TestImages MakeImages() {
  TestImages t{};
  for (uint32_t i = 0; i < TEST_AGENT_LENGTH; ++i) t.agent[i] = uint8_t(i * 7 + 3);
  for (uint32_t i = 0; i < TEST_LOADER_LENGTH; ++i) t.loader[i] = uint8_t(i * 13 + 1);
  PutWord(t.agentWord, TEST_AGENT_LENGTH);
  PutWord(t.loaderWord, TEST_LOADER_LENGTH);
  return t;
}

constexpr TestImages IMAGES = MakeImages();

}  // namespace

const CarriedImage FlashAgent = {IMAGES.agent, IMAGES.agentWord};
const CarriedImage StageOneLoader = {IMAGES.loader, IMAGES.loaderWord};
