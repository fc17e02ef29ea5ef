// One whole update pass through the host's flash operations, as the update
// sequence runs it: identify, blank check, erase sector by sector, program
// in 4096-byte chunks, compare the CRCs, release.
#include <algorithm>

#include "agent_rig.h"
#include "image/image_source.h"
#include "link/flash_commands.h"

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

}  // namespace
