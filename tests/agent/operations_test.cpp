// Flash operations of the real agent: erase, blank check, program chunk,
// program, CRC, programmability check, block locks and injected faults.
#include "tests/agent/agent_fixture.h"

#include <algorithm>
#include <string>

namespace {

using namespace AgentRig;

class Operations : public AgentRig::Test {};

uint32_t Program(uint32_t offset, const Bytes& data) {
  Bytes b = Payload(CMD_PROGRAM, {offset, uint32_t(data.size())});
  b.insert(b.end(), data.begin(), data.end());
  return StatusOf(b);
}

uint32_t Check(uint32_t offset, const Bytes& data) {
  Bytes b = Payload(CMD_CHECK_PROGRAMMABLE, {offset, uint32_t(data.size())});
  b.insert(b.end(), data.begin(), data.end());
  return StatusOf(b);
}

Bytes Read(uint32_t offset, uint32_t count) {
  Bytes reply;
  if (!Request(Payload(CMD_READ, {offset, count}), &reply) || Status(reply) != FLASH_OK) return {};
  return Bytes(reply.begin() + 5, reply.end());
}

uint32_t Crc(uint32_t offset, uint32_t count, uint16_t start, uint16_t* crc) {
  Bytes b = Payload(CMD_FLASH_CRC, {offset, count});
  PutU16(&b, start);
  Bytes reply;
  if (!Request(b, &reply)) return ~0u;
  *crc = GetU16(reply, 5);
  return Status(reply);
}

uint32_t Erase(uint32_t offset, uint32_t size) {
  return StatusOf(Payload(CMD_ERASE_SECTOR, {offset, size}));
}
uint32_t Blank(uint32_t offset, uint32_t count) {
  return StatusOf(Payload(CMD_BLANK_CHECK, {offset, count}));
}
uint32_t Chunk(uint32_t chunk) {
  return StatusOf(Payload(CMD_SET_PROGRAM_CHUNK, {chunk}));
}

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + (i >> 8));
  return b;
}

// AM29LV400BB on a 16-bit bus: 1 x 16 KiB, 2 x 8 KiB, 1 x 32 KiB, 7 x 64 KiB.
TEST_F(Operations, RangeAndGeometryRules) {
  Begin(Part("AM29LV400BB"));
  ASSERT_STATUS(Identify(), FLASH_OK);
  struct Case {
    const char* what;
    uint32_t status;
    uint32_t expected;
  } cases[] = {
      {"erase first sector", Erase(0, 0x4000), FLASH_OK},
      {"erase with the wrong size", Erase(0, 0x10000), FLASH_ERR_SECTOR_SIZE},
      {"erase inside a sector", Erase(0x2000, 0x4000), FLASH_ERR_RANGE},
      {"erase second sector", Erase(0x4000, 0x2000), FLASH_OK},
      {"erase at the flash end", Erase(0x80000, 0x10000), FLASH_ERR_RANGE},
      {"blank nothing at 0", Blank(0, 0), FLASH_OK},
      {"blank nothing at the end", Blank(0x80000, 0), FLASH_OK},
      {"blank past the end", Blank(0x80000, 1), FLASH_ERR_RANGE},
      {"blank whole flash", Blank(0, 0x80000), FLASH_OK},
      {"blank offset wraps", Blank(0xFFFFFFFF, 2), FLASH_ERR_RANGE},
      {"blank count wraps", Blank(1, 0xFFFFFFFF), FLASH_ERR_RANGE},
      {"crc count wraps",
       [] {
         uint16_t c;
         return Crc(0x10, 0xFFFFFFF8, 0xFFFF, &c);
       }(),
       FLASH_ERR_RANGE},
      {"read past the end", StatusOf(Payload(CMD_READ, {0x7FFFF, 2})), FLASH_ERR_RANGE},
      {"program count 0 at the end", Program(0x80000, {}), FLASH_OK},
      {"program past the end", Program(0x7FFFF, {1, 2}), FLASH_ERR_RANGE},
      {"check past the end", Check(0x80000, {0}), FLASH_ERR_RANGE},
      {"chunk 32", Chunk(32), FLASH_OK},
      {"chunk 33", Chunk(33), FLASH_ERR_CHUNK_SIZE},
      {"chunk 34", Chunk(34), FLASH_ERR_CHUNK_SIZE},
      {"chunk 64", Chunk(64), FLASH_ERR_CHUNK_SIZE},
      {"chunk 0", Chunk(0), FLASH_ERR_CHUNK_SIZE},
  };
  for (const Case& c : cases) EXPECT_STATUS(c.status, c.expected) << c.what;
  std::vector<uint8_t> flash = ChipSim::FlashContent(Chip());
  EXPECT_EQ(std::count(flash.begin(), flash.end(), 0xFF), long(flash.size()));
}

TEST_F(Operations, ProgramVerifyAndRead) {
  Begin(Part("AM29LV400BB"));
  ASSERT_STATUS(Identify(), FLASH_OK);
  // With the chunk left at one word, then at 32 bytes.
  Bytes a = Pattern(1024, 3), b = Pattern(1024, 90);
  EXPECT_STATUS(Program(0x20000, a), FLASH_OK);
  ASSERT_EQ(Chunk(32), 0u);
  EXPECT_STATUS(Program(0x30000, b), FLASH_OK);
  EXPECT_EQ(Read(0x20000, 1024), a);
  EXPECT_EQ(Read(0x30000, 1024), b);

  // An unaligned run keeps the present byte of its first word.
  ASSERT_STATUS(Program(2, {0x5A}), FLASH_OK);
  ASSERT_STATUS(Program(3, {0x11, 0x22, 0x33, 0x44, 0x55}), FLASH_OK);
  EXPECT_EQ(Read(0, 10), (Bytes{0xFF, 0xFF, 0x5A, 0x11, 0x22, 0x33, 0x44, 0x55, 0xFF, 0xFF}));

  // Programming only clears bits.
  ASSERT_STATUS(Program(0x40000, {0x00, 0x00}), FLASH_OK);
  EXPECT_STATUS(Program(0x40000, {0x00, 0x00}), FLASH_OK);
  EXPECT_STATUS(Program(0x40000, {0xFF, 0x00}), FLASH_ERR_PROGRAM);
  ASSERT_STATUS(Program(0x40010, {0x1F}), FLASH_OK);
  EXPECT_EQ(Check(0x40010, {0x0F}), 0u);
  EXPECT_EQ(Check(0x40010, {0x30}), 11u);

  // CRC-16/MODBUS of "123456789" is 0x4B37; an empty range gives the start.
  ASSERT_STATUS(Program(0x50000, {'1', '2', '3', '4', '5', '6', '7', '8', '9'}), FLASH_OK);
  uint16_t crc = 0;
  EXPECT_EQ(Crc(0x50000, 9, 0xFFFF, &crc), 0u);
  EXPECT_EQ(crc, 0x4B37);
  EXPECT_EQ(Crc(0x50000, 0, 0x1234, &crc), 0u);
  EXPECT_EQ(crc, 0x1234);

  // A stray byte at the end, or in the unaligned head, is not blank.
  EXPECT_EQ(Blank(0x60000, 0x10000), 0u);
  ASSERT_STATUS(Program(0x7FFFF, {0xFE}), FLASH_OK);
  EXPECT_EQ(Blank(0x60000, 0x20000), 12u);
  ASSERT_STATUS(Program(0x60001, {0x7F}), FLASH_OK);
  EXPECT_EQ(Blank(0x60001, 3), 12u);
  EXPECT_EQ(Blank(0x60002, 0x100), 0u);

  // Erase brings the sector back to blank; release ends the service.
  EXPECT_STATUS(Erase(0x70000, 0x10000), FLASH_OK);
  EXPECT_EQ(Blank(0x60002, 0x1FFFE), 0u);
  EXPECT_STATUS(Release(), FLASH_OK);
  EXPECT_STATUS(Program(0x60000, {0}), FLASH_ERR_NOT_IDENTIFIED);
  EXPECT_STATUS(Erase(0x70000, 0x10000), FLASH_ERR_NOT_IDENTIFIED);
  EXPECT_EQ(Blank(0, 16), 6u);
}

// Two AM29LV160DB side by side: sectors and offsets are bus-wide.
TEST_F(Operations, ThirtyTwoBitBus) {
  Begin(Part("AM29LV160DB", 32));
  ASSERT_STATUS(Identify(), FLASH_OK);
  EXPECT_EQ(Chunk(2), 14u);
  EXPECT_EQ(Chunk(66), 14u);
  EXPECT_EQ(Chunk(64), 0u);
  EXPECT_STATUS(Erase(0, 0x4000), FLASH_ERR_SECTOR_SIZE);
  EXPECT_STATUS(Erase(0, 0x8000), FLASH_OK);
  Bytes data = Pattern(1000, 17);
  EXPECT_STATUS(Program(0x7FFF1, data), FLASH_OK);
  EXPECT_EQ(Read(0x7FFF0, 1), Bytes{0xFF});
  EXPECT_EQ(Read(0x7FFF1, 1000), data);
  std::vector<uint8_t> flash = ChipSim::FlashContent(Chip());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x7FFF1));
  EXPECT_STATUS(Erase(0x3E0000, 0x20000), FLASH_OK);
}

// Block-locked parts: every block is locked at power-up, so an erase or a
// program only succeeds when the agent unlocks the block it works in.
TEST_F(Operations, LockedBlocksAreUnlockedForTheirWork) {
  struct Case {
    const char* part;
    int bus;
    uint32_t sectorSize;  // bus-wide size of the first sectors
  } cases[] = {{"28F800C3B", 16, 0x2000}, {"28F160C3B", 32, 0x4000}, {"LH28F160BJHE", 16, 0x2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    Begin(Part(c.part, c.bus));
    ASSERT_STATUS(Identify(), FLASH_OK);
    ASSERT_EQ(Chunk(16 * c.bus / 8), 0u);
    EXPECT_STATUS(Erase(0, c.sectorSize), FLASH_OK);
    // Crosses from the first sector into the second and on into the third.
    Bytes data = Pattern(c.sectorSize + 40, 5);
    uint32_t at = c.sectorSize - 20;
    for (uint32_t done = 0; done < data.size(); done += 1024) {
      size_t k = std::min<size_t>(1024, data.size() - done);
      Bytes piece(data.begin() + done, data.begin() + done + k);
      EXPECT_STATUS(Program(at + done, piece), FLASH_OK) << "piece at " << at + done;
      EXPECT_EQ(Read(at + done, uint32_t(k)), piece) << "piece at " << at + done;
    }
    // The last bytes of the flash end the last sector.
    Bytes reply;
    ASSERT_TRUE(Request(Payload(CMD_GET_SIZE), &reply));
    uint32_t size = GetU32(reply, 5);
    EXPECT_STATUS(Program(size - 4, {1, 2, 3, 4}), FLASH_OK);
    EXPECT_EQ(Read(size - 4, 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(Finish(), "");
  }
}

// Failures the emulated flash injects come back as status words.
TEST_F(Operations, InjectedFailures) {
  struct Case {
    const char* what;
    const char* part;
    int bus;
    bool eraseFails;
    uint32_t stuckAt;
    uint32_t status;
  } cases[] = {
      {"stuck bit, unlock-cycle set", "AM29LV400BB", 16, false, 0x100, FLASH_ERR_PROGRAM},
      {"stuck bit, status-register set", "28F800B3B", 16, false, 0x100, FLASH_ERR_PROGRAM},
      {"stuck bit in one of two unlock-cycle chips", "AM29LV160DB", 32, false, 0x102, FLASH_ERR_PROGRAM},
      {"stuck bit in one of two status-register chips", "28F160B3B", 32, false, 0x100, FLASH_ERR_PROGRAM},
      {"erase fails, unlock-cycle set", "AM29LV400BB", 16, true, 0, FLASH_ERR_ERASE},
      {"erase fails, status-register set", "28F800B3B", 16, true, 0, FLASH_ERR_ERASE},
      {"erase fails on two chips", "AM29LV160DB", 32, true, 0, FLASH_ERR_ERASE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChipSim::Options o = Part(c.part, c.bus);
    o.faults.eraseFails = c.eraseFails;
    o.faults.stuck = !c.eraseFails;
    o.faults.stuckAddress = c.stuckAt;
    o.faults.stuckMask = 0x0001;
    Begin(o);
    ASSERT_STATUS(Identify(), FLASH_OK);
    if (c.eraseFails) {
      Bytes reply;
      ASSERT_TRUE(Request(Payload(CMD_SECTOR_INFO, {1}), &reply));
      EXPECT_STATUS(Erase(GetU32(reply, 5), GetU32(reply, 9)), c.status);
    } else {
      EXPECT_STATUS(Program(0x100, Bytes(8, 0x00)), c.status);
      // The failure does not outlive its request: the unlock-cycle exit
      // sequence ends it, and the status-register routines clear the error
      // bits the chip keeps before they program again.
      EXPECT_STATUS(Program(0x200, Bytes(8, 0x00)), FLASH_OK);
    }
    EXPECT_EQ(Finish(), "");
  }
}

}  // namespace
