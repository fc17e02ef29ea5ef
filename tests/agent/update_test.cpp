// Update passes through the host's flash operations: a whole one as the
// update sequence runs it (identify, blank check, erase sector by sector,
// program in 4096-byte chunks, compare the CRCs, release) on two parts, and
// a short one on every part of the emulator's table.
#include <algorithm>

#include "image/image_source.h"
#include "link/flash_commands.h"
#include "sim/flash/nor_flash.h"
#include "tests/agent/agent_fixture.h"

namespace {

using namespace AgentRig;

struct UpdateCase {
  const char* part;
  int busWidth;
  uint32_t imageBytes;
};

class Update : public AgentRig::Test, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(Update, WholePassLeavesTheImageInFlash) {
  const UpdateCase& c = GetParam();
  Begin(Part(c.part, c.busWidth));
  Bytes image(c.imageBytes);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t((i * 131) ^ (i >> 9));

  char name[FLASH_TEXT_CAPACITY], maker[FLASH_TEXT_CAPACITY];
  FlashRegion regions[FLASH_REGION_CAPACITY];
  FlashInfo info = {name, maker, 0, 0, 0, regions, 0, 0, 0};
  uint32_t interleave = 0;
  ASSERT_EQ(FlashIdentify(0, 0, &interleave, &info), 0u);
  EXPECT_EQ(std::string(name), c.part);
  EXPECT_EQ(interleave, uint32_t(c.busWidth / 16));
  uint32_t flashSize = info.size * interleave;

  // Old content in the first and the last sector makes the flash not blank.
  const uint8_t old[16] = {0x00, 0x12, 0x34};
  ASSERT_EQ(FlashProgram(0x100, old, sizeof old), 0u);
  ASSERT_EQ(FlashProgram(flashSize - 16, old, sizeof old), 0u);
  ASSERT_EQ(FlashBlankCheck(0, uint32_t(image.size())), FLASH_ERR_NOT_BLANK);
  uint32_t offset = 0, size = 0;
  for (uint32_t index = 0; offset < flashSize; ++index) {
    ASSERT_EQ(FlashSectorInfo(index, &offset, &size), 0u);
    ASSERT_EQ(FlashEraseSector(offset, size), 0u) << "sector " << index;
    offset += size;
  }
  ASSERT_EQ(FlashBlankCheck(0, flashSize), 0u);

  for (uint32_t at = 0; at < image.size(); at += 4096) {
    uint32_t k = std::min<uint32_t>(4096, uint32_t(image.size()) - at);
    ASSERT_EQ(FlashProgram(at, image.data() + at, k), 0u) << "chunk at " << at;
  }
  uint16_t crc = 0;
  ASSERT_EQ(FlashChecksum(0, uint32_t(image.size()), 0xFFFF, &crc), 0u);
  EXPECT_EQ(crc, Crc16::Update(image.data(), uint32_t(image.size()), 0xFFFF));
  EXPECT_EQ(FlashRelease(), 0u);

  std::vector<uint8_t> flash = ChipSim::FlashContent(Chip());
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_TRUE(std::all_of(flash.begin() + image.size(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
}

INSTANTIATE_TEST_SUITE_P(Parts, Update,
                         ::testing::Values(UpdateCase{"AM29LV800BB", 16, 300 * 1024 + 123},
                                           UpdateCase{"AM29LV160DT", 32, 400 * 1024}),
                         [](const ::testing::TestParamInfo<UpdateCase>& info) {
                           return std::string(info.param.part) + "_x" + std::to_string(info.param.busWidth);
                         });

// Every part of the emulator's table on both bus widths (one x16 device, or
// two side by side on a 32-bit bus), through the real agent: identify
// against the emulator's own reading of the datasheets, then a short update
// across the first change of sector size (or two sectors of a uniform part):
// blank check, erase of the two sectors it covers, program, checksum. The
// sectors on either side hold old content that must survive.
struct PartOnBus {
  const NorFlash::Part* part;
  int busWidth;
};

void PrintTo(const PartOnBus& c, std::ostream* out) {
  *out << c.part->name << " on " << c.busWidth << " bits";
}

std::vector<PartOnBus> EveryPartOnEveryBus() {
  std::vector<PartOnBus> cases;
  for (int i = 0; i < NorFlash::PART_COUNT; ++i) {
    for (int width : {16, 32}) cases.push_back({&NorFlash::PARTS[i], width});
  }
  return cases;
}

struct Sector {
  uint32_t offset, size;
};

// The part's sectors as the bus decodes them, from the emulator's table.
std::vector<Sector> BusSectors(const NorFlash::Part& part, uint32_t interleave) {
  std::vector<Sector> sectors;
  uint32_t offset = 0;
  for (uint32_t r = 0; r < part.regionCount; ++r) {
    for (uint32_t s = 0; s < part.regions[r].count; ++s) {
      sectors.push_back({offset, part.regions[r].size * interleave});
      offset += part.regions[r].size * interleave;
    }
  }
  return sectors;
}

class EveryPart : public AgentRig::Test, public ::testing::WithParamInterface<PartOnBus> {};

TEST_P(EveryPart, IdentifiesAndUpdatesAcrossASectorSizeChange) {
  const NorFlash::Part& part = *GetParam().part;
  const uint32_t interleave = uint32_t(GetParam().busWidth / 16);
  Begin(Part(part.name, GetParam().busWidth));

  char name[FLASH_TEXT_CAPACITY], maker[FLASH_TEXT_CAPACITY];
  FlashRegion regions[FLASH_REGION_CAPACITY];
  FlashInfo info = {name, maker, 0, 0, 0, regions, 0, 0, 0};
  uint32_t reportedInterleave = 0;
  ASSERT_EQ(FlashIdentify(0, 0, &reportedInterleave, &info), 0u);
  EXPECT_EQ(std::string(name), part.name);
  EXPECT_EQ(std::string(maker), part.maker);
  EXPECT_EQ(info.makerId, part.makerId);
  EXPECT_EQ(info.deviceId, part.deviceId);
  EXPECT_EQ(info.size, part.size);
  EXPECT_EQ(char(info.commandSet), part.commandSet);
  EXPECT_EQ(info.flags, part.flags);
  ASSERT_EQ(reportedInterleave, interleave);
  ASSERT_EQ(info.regionCount, part.regionCount);
  for (uint32_t r = 0; r < part.regionCount; ++r) {
    EXPECT_EQ(regions[r].sectorCount, part.regions[r].count) << "region " << r;
    EXPECT_EQ(regions[r].sectorSize, part.regions[r].size) << "region " << r;
  }

  // The two sectors around the first size change, as the agent numbers them.
  std::vector<Sector> sectors = BusSectors(part, interleave);
  const uint32_t second = part.regionCount > 1 ? part.regions[0].count : 1;
  Sector erase[2];
  for (uint32_t k = 0; k < 2; ++k) {
    ASSERT_EQ(FlashSectorInfo(second - 1 + k, &erase[k].offset, &erase[k].size), 0u);
    ASSERT_EQ(erase[k].offset, sectors[second - 1 + k].offset) << "sector " << second - 1 + k;
    ASSERT_EQ(erase[k].size, sectors[second - 1 + k].size) << "sector " << second - 1 + k;
  }

  // Old content at the start of both sectors and of their neighbours.
  std::vector<uint32_t> oldAt = {erase[0].offset, erase[1].offset};
  if (second >= 2) oldAt.push_back(sectors[second - 2].offset);
  if (second + 1 < sectors.size()) oldAt.push_back(sectors[second + 1].offset);
  const uint8_t old[8] = {0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
  for (uint32_t at : oldAt) ASSERT_EQ(FlashProgram(at, old, sizeof old), 0u) << "old content at " << at;

  // Up to 1536 bytes on each side of the boundary, odd in length: a program
  // request of 1024 bytes crosses it. Short, since each byte crosses the
  // emulated line at its real speed.
  const uint32_t boundary = erase[1].offset;
  const uint32_t start = boundary - std::min<uint32_t>(1536, erase[0].size / 2);
  Bytes image(boundary + std::min<uint32_t>(1536, erase[1].size / 2) + 1 - start);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t((i * 131) ^ (i >> 9) ^ part.deviceId);

  ASSERT_EQ(FlashBlankCheck(erase[0].offset, erase[0].size + erase[1].size), FLASH_ERR_NOT_BLANK);
  for (const Sector& s : erase) ASSERT_EQ(FlashEraseSector(s.offset, s.size), 0u) << "sector at " << s.offset;
  ASSERT_EQ(FlashBlankCheck(erase[0].offset, erase[0].size + erase[1].size), 0u);
  ASSERT_EQ(FlashProgram(start, image.data(), uint32_t(image.size())), 0u);
  uint16_t crc = 0;
  ASSERT_EQ(FlashChecksum(start, uint32_t(image.size()), 0xFFFF, &crc), 0u);
  EXPECT_EQ(crc, Crc16::Update(image.data(), uint32_t(image.size()), 0xFFFF));
  EXPECT_EQ(FlashRelease(), 0u);

  Bytes expected(part.size * interleave, 0xFF);
  for (uint32_t at : oldAt) std::copy(old, old + sizeof old, expected.begin() + at);
  std::fill(expected.begin() + erase[0].offset, expected.begin() + erase[1].offset + erase[1].size, 0xFF);
  std::copy(image.begin(), image.end(), expected.begin() + start);
  Bytes flash = ChipSim::FlashContent(Chip());
  ASSERT_EQ(flash.size(), expected.size());
  for (size_t i = 0; i < flash.size(); ++i) {
    ASSERT_EQ(flash[i], expected[i]) << "flash byte at " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EveryPart, ::testing::ValuesIn(EveryPartOnEveryBus()),
                         [](const ::testing::TestParamInfo<PartOnBus>& info) {
                           return std::string(info.param.part->name) + "_x" + std::to_string(info.param.busWidth);
                         });

}  // namespace
