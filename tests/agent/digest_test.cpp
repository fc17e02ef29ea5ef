// The agent's strong digests against zlib's crc32 over the emulated flash:
// ranges of every alignment, continued digests, the sector digests on both
// bus widths, and the refusals.
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "link/flash_commands.h"
#include "tests/agent/agent_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace AgentRig;

// A flash image of pseudo-random bytes (xorshift), with one run of 0xFF and
// one of 0x00 so that a table slip on either value would show.
Bytes Content(size_t n) {
  Bytes b(n);
  uint32_t x = 0x9E3779B9u;
  for (uint8_t& v : b) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v = uint8_t(x >> 11);
  }
  std::fill(b.begin() + 0x1000, b.begin() + 0x1400, 0xFF);
  std::fill(b.begin() + 0x2000, b.begin() + 0x2400, 0x00);
  return b;
}

uint32_t Zlib(const Bytes& flash, uint32_t offset, uint32_t count, uint32_t start = 0) {
  return uint32_t(crc32(start, flash.data() + offset, count));
}

class Digests : public AgentRig::Test {
 protected:
  // Starts the chip with part on a busWidth bus holding Content(bytes).
  void Load(const std::string& part, int busWidth, size_t bytes) {
    std::string path = dir_.File("flash.bin");
    flash_ = Content(bytes);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(flash_.data()), long(flash_.size()));
    ChipSim::Options o = Part(part, busWidth);
    o.flashFile = path;
    Begin(o);
  }
  TestSupport::ScratchDir dir_{"agent_digest"};
  Bytes flash_;
};

TEST_F(Digests, RangesMatchZlib) {
  Load("AM29LV400BB", 16, 0x80000);
  uint32_t crc = 0;
  EXPECT_STATUS(FlashChecksum32(0, 16, 0, &crc), FLASH_ERR_NOT_IDENTIFIED);
  ASSERT_STATUS(Identify(), FLASH_OK);
  ASSERT_EQ(ChipSim::FlashContent(Chip()), flash_);
  struct Case {
    uint32_t offset, count, start;
  } cases[] = {
      {0, 0, 0},
      {0, 0, 0x12345678},
      {0, 1, 0},
      {1, 3, 0},
      {3, 5, 0},
      {0x0FF0, 0x20, 0},
      {0x1000, 0x400, 0},
      {0x2000, 0x400, 0},
      {7, 0x10001, 0},
      {0x7FFFF, 1, 0},
      {0x80000, 0, 0},
      {0, 0x80000, 0},
      {0x4000, 0x4000, 0xDEADBEEF},
  };
  for (const Case& c : cases) {
    ASSERT_STATUS(FlashChecksum32(c.offset, c.count, c.start, &crc), FLASH_OK) << c.offset << "+" << c.count;
    EXPECT_EQ(crc, Zlib(flash_, c.offset, c.count, c.start)) << c.offset << "+" << c.count;
  }
  // A digest continued from the one before it equals the digest of both.
  uint32_t first = 0, both = 0;
  ASSERT_STATUS(FlashChecksum32(0x100, 0x333, 0, &first), FLASH_OK);
  ASSERT_STATUS(FlashChecksum32(0x433, 0x1000, first, &both), FLASH_OK);
  EXPECT_EQ(both, Zlib(flash_, 0x100, 0x1333));
  EXPECT_STATUS(FlashChecksum32(0x80000, 1, 0, &crc), FLASH_ERR_RANGE);
  EXPECT_STATUS(FlashChecksum32(0x7FFFF, 2, 0, &crc), FLASH_ERR_RANGE);
  EXPECT_STATUS(FlashChecksum32(0x10, 0xFFFFFFF8, 0, &crc), FLASH_ERR_RANGE);
}

// AM29LV400BB: 1 x 16 KiB, 2 x 8 KiB, 1 x 32 KiB, 7 x 64 KiB; on a 32-bit
// bus every sector twice as large.
TEST_F(Digests, SectorsMatchZlibOnBothBusWidths) {
  for (int width : {16, 32}) {
    SCOPED_TRACE(width);
    uint32_t m = uint32_t(width / 16);
    Load("AM29LV400BB", width, 0x80000 * m);
    uint32_t crcs[12] = {};
    EXPECT_STATUS(FlashSectorChecksums(0, 11, crcs), FLASH_ERR_NOT_IDENTIFIED);
    ASSERT_STATUS(Identify(), FLASH_OK);
    ASSERT_STATUS(FlashSectorChecksums(0, 11, crcs), FLASH_OK);
    const uint32_t sizes[11] = {0x4000,  0x2000,  0x2000,  0x8000,  0x10000, 0x10000,
                                0x10000, 0x10000, 0x10000, 0x10000, 0x10000};
    uint32_t offset = 0;
    for (uint32_t i = 0; i < 11; ++i) {
      EXPECT_EQ(crcs[i], Zlib(flash_, offset, sizes[i] * m)) << "sector " << i;
      offset += sizes[i] * m;
    }
    uint32_t tail[2] = {};
    ASSERT_STATUS(FlashSectorChecksums(9, 2, tail), FLASH_OK);
    EXPECT_EQ(tail[0], crcs[9]);
    EXPECT_EQ(tail[1], crcs[10]);
    EXPECT_STATUS(FlashSectorChecksums(10, 2, tail), FLASH_ERR_SECTOR_INDEX);
    EXPECT_STATUS(FlashSectorChecksums(11, 1, tail), FLASH_ERR_SECTOR_INDEX);
    Bytes reply;
    ASSERT_TRUE(Request(Payload(CMD_SECTOR_CRC32, {0, 0}), &reply));
    EXPECT_EQ(reply, (Bytes{ReplyTag(CMD_SECTOR_CRC32), 0, 0, 0, FLASH_ERR_RANGE}));
    ASSERT_TRUE(Request(Payload(CMD_SECTOR_CRC32, {0, SECTOR_CRC32_MAX + 1}), &reply));
    EXPECT_EQ(reply, (Bytes{ReplyTag(CMD_SECTOR_CRC32), 0, 0, 0, FLASH_ERR_RANGE}));
    ASSERT_EQ(Release(), FLASH_OK);
    EXPECT_STATUS(FlashSectorChecksums(0, 1, tail), FLASH_ERR_NOT_IDENTIFIED);
    EXPECT_EQ(AgentRig::Finish(), "");
  }
}

}  // namespace
