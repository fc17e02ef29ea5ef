// Behaviour every flash configuration shares, whatever its command set and
// bus: identification as a driver probes it, programming that only clears
// bits, and erase back to all ones, with typical virtual timings.
#include <vector>

#include "tests/sim/flash/flash_fixture.h"

namespace {

using namespace FlashRig;

struct Config {
  const char* part;
  int width;
  const char* second;
};

// clang-format off
const Config CONFIGS[] = {
    {"AM29LV800BB", 16, ""}, {"AM29LV800BB", 32, ""},           {"SST39VF1601", 16, ""},
    {"MX29LV400B", 32, ""},  {"AM29LV400BB", 32, "AM29LV800BB"}, {"28F800C3B", 16, ""},
    {"28F800C3B", 32, ""},   {"28F160B3T", 16, ""},             {"LH28F800BJE", 32, ""},
    {"28F800B3B", 32, "28F160B3B"},
};
// clang-format on

// Word w of device c holds a value that is neither an id nor erased.
uint16_t Pattern(int device, uint32_t word) {
  return uint16_t(0x1000 + word * 7 + device * 0x0300);
}

void LoadPattern(Rig& r) {
  std::vector<uint8_t> bytes(BusSize(r.bus));
  for (uint32_t at = 0; at < bytes.size(); at += 2) {
    uint16_t v = Pattern((at / 2) % r.devices, at / (2 * r.devices));
    bytes[at] = uint8_t(v);
    bytes[at + 1] = uint8_t(v >> 8);
  }
  BusLoad(r.bus, bytes);
}

uint32_t PatternBoth(const Rig& r, uint32_t word) {
  uint32_t v = Pattern(0, word);
  return r.devices == 2 ? v | uint32_t(Pattern(1, word)) << 16 : v;
}

void UnlockIfLocking(Rig& r, uint32_t word) {
  if (BusPart(r.bus, 0)->flags & PART_BLOCK_LOCK) UnlockBlock(r, word);
  if (StatusRegisterPart(r)) ReadArray(r);
}

class Families : public ::testing::TestWithParam<Config> {};

// The probe a driver runs: the single-write identifier command first, and
// the unlock-cycle autoselect when the device ignored it.
TEST_P(Families, IdentifiesAsADriverProbesIt) {
  Rig r(GetParam().part, GetParam().width, GetParam().second);
  LoadPattern(r);
  uint32_t saved0 = ReadWord(r, 0), saved1 = ReadWord(r, 1);
  WriteWord(r, 0, 0x0090);
  uint32_t maker = ReadWord(r, 0), device = ReadWord(r, 1);
  WriteWord(r, 0, 0x00FF);
  bool ignored = maker == saved0 && device == saved1;
  EXPECT_EQ(ignored, !StatusRegisterPart(r));
  if (ignored) {
    Autoselect(r);
    maker = ReadWord(r, 0);
    device = ReadWord(r, 1);
    ExitAutoselect(r);
  }
  for (int c = 0; c < r.devices; c++) {
    EXPECT_EQ(Half(maker, c), BusPart(r.bus, c)->makerId);
    EXPECT_EQ(Half(device, c), BusPart(r.bus, c)->deviceId);
  }
  EXPECT_EQ(ReadWord(r, 0), saved0);
  EXPECT_EQ(ReadWord(r, 1), saved1);
  EXPECT_EQ(ReadWord(r, 0x1234), PatternBoth(r, 0x1234));
}

TEST_P(Families, ProgramOnlyClearsBits) {
  Rig r(GetParam().part, GetParam().width, GetParam().second);
  const uint32_t w = 0x20;  // word in sector 0, erased at power-up
  UnlockIfLocking(r, w);
  Program(r, w, 0x5A5A);
  uint64_t took = WaitReady(r, w);
  EXPECT_GE(took, 5000u);
  EXPECT_LE(took, 15000u);
  ToArray(r);
  EXPECT_EQ(ReadWord(r, w), Both(r, 0x5A5A));
  Program(r, w, 0x1A0A);
  WaitReady(r, w);
  ToArray(r);
  EXPECT_EQ(ReadWord(r, w), Both(r, 0x1A0A));
  EXPECT_EQ(ReadWord(r, w + 1), Both(r, 0xFFFF));
  EXPECT_EQ(BusNextEventNs(r.bus), 0u);
}

TEST_P(Families, EraseSetsASectorToOnes) {
  Rig r(GetParam().part, GetParam().width, GetParam().second);
  LoadPattern(r);
  const Part& p = *BusPart(r.bus, 0);
  uint32_t first = SectorWord(p, 1), end = SectorWord(p, 2);
  UnlockIfLocking(r, first);
  Erase(r, first + 5);
  uint64_t took = WaitReady(r, first);
  EXPECT_GE(took, 10000000u);    // 10 ms
  EXPECT_LE(took, 1500000000u);  // 1.5 s
  ToArray(r);
  for (uint32_t w = first; w < end; w += 97) ASSERT_EQ(ReadWord(r, w), Both(r, 0xFFFF)) << w;
  EXPECT_EQ(ReadWord(r, end - 1), Both(r, 0xFFFF));
  EXPECT_EQ(ReadWord(r, first - 1), PatternBoth(r, first - 1));
  EXPECT_EQ(ReadWord(r, end), PatternBoth(r, end));
}

std::string ConfigName(const ::testing::TestParamInfo<Config>& info) {
  std::string name = std::string(info.param.part) + "_x" + std::to_string(info.param.width);
  if (*info.param.second) name += std::string("_") + info.param.second;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Configs, Families, ::testing::ValuesIn(CONFIGS), ConfigName);

}  // namespace
