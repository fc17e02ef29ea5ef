// Identification, definition and the geometry queries of the real agent.
#include <unistd.h>
#include <cstdio>
#include <fstream>

#include "protocol/protocol.h"
#include "tests/agent/agent_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace AgentRig;

class Identification : public AgentRig::Test {};

Bytes Texts(const std::string& name, const std::string& maker) {
  Bytes b;
  PutText(&b, name);
  PutText(&b, maker);
  return b;
}

TEST_F(Identification, FirstCatalogueEntryReplyIsByteExact) {
  Begin(Part("AM29LV400BB"));
  Bytes reply;
  ASSERT_TRUE(Request(Payload(CMD_IDENTIFY, {0, 0, 0, 0}), &reply));
  Bytes expected = {ReplyTag(CMD_IDENTIFY), 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1};
  Bytes texts = Texts("AM29LV400BB", "AMD");
  expected.insert(expected.end(), texts.begin(), texts.end());
  Bytes rest = {0x22, 0xBA, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x04, 0, 0, 0,    1,    0,   0,
                0x40, 0,    0,    0,    0,    2,    0,    0,    0x20, 0, 0, 0,    0,    1,   0,
                0,    0x80, 0,    0,    0,    0,    7,    0,    1,    0, 0, 0x41, 0x00, 0x01};
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(reply.size(), 73u);
  EXPECT_EQ(reply, expected);

  struct Geometry {
    uint8_t tag;
    std::vector<uint32_t> words;
    uint32_t status, first, second;
  } queries[] = {
      {CMD_GET_SIZE, {}, FLASH_OK, 0x80000, 0},
      {CMD_GET_SECTOR_COUNT, {}, FLASH_OK, 11, 0},
      {CMD_SECTOR_INFO, {10}, FLASH_OK, 0x70000, 0x10000},
      {CMD_SECTOR_INFO, {0}, FLASH_OK, 0, 0x4000},
      {CMD_SECTOR_INFO, {3}, FLASH_OK, 0x8000, 0x8000},
      {CMD_SECTOR_INFO, {11}, FLASH_ERR_SECTOR_INDEX, 0, 0},
  };
  for (const Geometry& q : queries) {
    ASSERT_TRUE(Request(Payload(q.tag, q.words), &reply));
    EXPECT_STATUS(Status(reply), q.status) << int(q.tag);
    if (q.status != FLASH_OK) continue;
    EXPECT_EQ(GetU32(reply, 5), q.first) << int(q.tag);
    if (q.tag == CMD_SECTOR_INFO) {
      EXPECT_EQ(GetU32(reply, 9), q.second);
    }
  }
  EXPECT_STATUS(Identify(), FLASH_ERR_IN_USE);
  EXPECT_STATUS(Release(), FLASH_OK);
  EXPECT_STATUS(Identify(), FLASH_OK);
}

// Parts of both command sets on both bus widths, on several chip families.
struct PartCase {
  const char* part;
  int busWidth;
  uint8_t chipId;
  // These are figures for the whole bus: with interleave 2, flash size and sector size are twice
  // those of one chip, while the sector count stays that of one chip.
  uint32_t interleave, eraseSuspend, flashSize, sectorCount;
  uint32_t sector, sectorOffset, sectorSize;
};

class Parts : public AgentRig::Test, public ::testing::WithParamInterface<PartCase> {};

TEST_P(Parts, IdentifiesAndReportsBusWideGeometry) {
  const PartCase& c = GetParam();
  ChipSim::Options o = Part(c.part, c.busWidth);
  o.chipId = c.chipId;
  Begin(o);
  Bytes reply;
  ASSERT_TRUE(Request(Payload(CMD_IDENTIFY, {0, 0, 0, 0}), &reply));
  ASSERT_STATUS(Status(reply), FLASH_OK);
  EXPECT_EQ(GetU32(reply, 5), c.interleave);
  EXPECT_EQ(GetU32(reply, 9), c.eraseSuspend);
  // The name ends in a zero byte, so a string built from index 13 stops before the maker's text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reply[13])), c.part);
  ASSERT_TRUE(Request(Payload(CMD_GET_SIZE), &reply));
  EXPECT_EQ(GetU32(reply, 5), c.flashSize);
  ASSERT_TRUE(Request(Payload(CMD_GET_SECTOR_COUNT), &reply));
  EXPECT_EQ(GetU32(reply, 5), c.sectorCount);
  ASSERT_TRUE(Request(Payload(CMD_SECTOR_INFO, {c.sector}), &reply));
  EXPECT_EQ(GetU32(reply, 5), c.sectorOffset);
  EXPECT_EQ(GetU32(reply, 9), c.sectorSize);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, Parts,
                         ::testing::Values(
                             //       part           bus  chip  ilv susp  flash size  sectors  sector offset   size
                             PartCase{"AM29LV160DB", 32, 0x30, 2, 1, 0x400000, 35, 1, 0x8000, 0x4000},
                             PartCase{"MX29LV400B", 16, 0x30, 1, 0, 0x80000, 11, 4, 0x10000, 0x10000},
                             PartCase{"28F800C3T", 16, 0x23, 1, 1, 0x100000, 23, 15, 0xF0000, 0x2000},
                             PartCase{"LH28F800BJE", 16, 0x35, 1, 1, 0x100000, 23, 22, 0xFE000, 0x2000},
                             PartCase{"SST39VF400A", 16, 0x20, 1, 0, 0x80000, 128, 127, 0x7F000, 0x1000},
                             PartCase{"28F160B3B", 32, 0x22, 2, 1, 0x400000, 39, 8, 0x20000, 0x20000}),
                         [](const ::testing::TestParamInfo<PartCase>& info) {
                           return std::string(info.param.part) + "_x" + std::to_string(info.param.busWidth);
                         });

// Argument checks, on a chip whose part would identify: the order of the
// checks decides the status.
TEST_F(Identification, ArgumentsAreCheckedInOrder) {
  Begin(Part("AM29LV400BB"));
  struct Case {
    const char* what;
    // Only the low byte of a mask is used, so 0x100 and 0x200 both count as 0. The rows accept 0
    // to 3 and 0xFF but refuse 4 and 0xFE, and the two masks may not share a bit. A bad chip
    // select is reported even when the masks are bad too.
    uint32_t chipSelect, offset, keepOpen, suspend, status;
  } cases[] = {
      {"both masks 0xFF overlap", 0, 0, 0xFF, 0xFF, FLASH_ERR_MASK},
      {"keep-open mask 4", 0, 0, 4, 0, FLASH_ERR_MASK},
      {"suspend mask -2", 0, 0, 0, 0xFE, FLASH_ERR_MASK},
      {"masks share bit 0", 0, 0, 1, 1, FLASH_ERR_MASK},
      {"chip select 8 before the masks", 8, 0, 0xFF, 0xFF, FLASH_ERR_CHIP_SELECT},
      {"chip select 8", 8, 0, 0, 0, FLASH_ERR_CHIP_SELECT},
      {"offset 0x10000", 0, 0x10000, 0, 0, FLASH_ERR_RANGE},
      {"only the low mask byte counts", 0, 0, 0x100, 0x200, FLASH_OK},
      {"keep both open", 0, 0, 3, 0, FLASH_OK},
      {"keep FIQ open, suspend for IRQ", 0, 0, 1, 2, FLASH_OK},
      {"keep none, suspend for both", 0, 0, 0, 0xFF, FLASH_OK},
  };
  for (const Case& c : cases) {
    EXPECT_STATUS(Identify(c.chipSelect, c.offset, c.keepOpen, c.suspend), c.status) << c.what;
    // An accepted identify must be released, or the next row would get FLASH_ERR_IN_USE instead of
    // its own status.
    if (c.status == FLASH_OK) {
      EXPECT_STATUS(Release(), FLASH_OK);
    }
  }
}

// What sits on the chip select when it is no flash of the catalogue.
TEST_F(Identification, NoUsableFlash) {
  {
    SCOPED_TRACE("ram");
    // Each block finishes its own rig because only one chip can be held at a time. TearDown then
    // finds no chip and has nothing to report.
    Begin(Part("ram"));
    EXPECT_STATUS(Identify(), FLASH_ERR_NO_FLASH);
    std::vector<uint8_t> mem = ChipSim::FlashContent(Chip());
    // Guards the four indexed reads below. Half-words are stored low byte first, and the two
    // expected values are complements of each other.
    ASSERT_GE(mem.size(), 4u);
    EXPECT_EQ(mem[0] | mem[1] << 8, 0xEDCB);
    EXPECT_EQ(mem[2] | mem[3] << 8, 0x1234);
    EXPECT_EQ(Finish(), "");
  }
  {
    SCOPED_TRACE("ram on a 32-bit bus");
    Begin(Part("ram", 32));
    EXPECT_STATUS(Identify(), FLASH_ERR_NO_FLASH);
    EXPECT_EQ(Finish(), "");
  }
  {
    SCOPED_TRACE("nothing");
    Begin(Part("none"));
    // An empty chip select has its own status, distinct from memory that answers but is no flash.
    EXPECT_STATUS(Identify(), FLASH_ERR_BUS_WIDTH);
    EXPECT_EQ(Finish(), "");
  }
  {
    SCOPED_TRACE("two different chips");
    ChipSim::Options o = Part("AM29LV160DB", 32);
    // Puts an unlike second chip on the 32-bit bus; the agent must refuse the pair rather than
    // report either part.
    o.secondPart = "AM29LV160DT";
    Begin(o);
    EXPECT_STATUS(Identify(), FLASH_ERR_NO_FLASH);
    EXPECT_EQ(Finish(), "");
  }
}

// A chip answering ids the catalogue does not hold: FLASH_ERR_UNKNOWN_PART, empty texts
// and the probed ids in an otherwise empty record.
TEST_F(Identification, UnknownIdsAreReported) {
  TestSupport::ScratchDir dir("agent_dead");
  std::string path = dir.File("flash.bin");
  {
    std::ofstream f(path, std::ios::binary);
    const uint8_t words[] = {0x34, 0x12, 0x78, 0x56};
    f.write(reinterpret_cast<const char*>(words), sizeof words);
  }
  ChipSim::Options o = Part("dead");
  o.flashFile = path;
  Begin(o);
  Bytes reply;
  ASSERT_TRUE(Request(Payload(CMD_IDENTIFY, {0, 0, 0, 0}), &reply));
  Bytes expected = {
      ReplyTag(CMD_IDENTIFY), 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x56, 0x78, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(reply, expected);
}

Bytes Definition(const std::string& name, uint16_t device, uint16_t maker, uint32_t size,
                 const std::vector<std::pair<uint32_t, uint32_t>>& regions, uint8_t set, uint16_t flags) {
  Bytes b = Payload(CMD_DEFINE, {0, 0, 0, 0});
  PutText(&b, name);
  PutText(&b, "MAKER");
  PutU16(&b, device);
  PutU16(&b, maker);
  PutU32(&b, size);
  b.push_back(uint8_t(regions.size()));
  for (auto& r : regions) {
    PutU32(&b, r.first);
    PutU32(&b, r.second);
  }
  b.push_back(set);
  PutU16(&b, flags);
  return b;
}

// Host definitions against an AM29LV400BB (device 0x22BA, maker 0x0001).
TEST_F(Identification, DefinitionsAreCheckedAndServed) {
  Begin(Part("AM29LV400BB"));
  const std::string longest(63, 'N');
  Bytes longName = Definition(std::string(64, 'N'), 0x22BA, 1, 0x80000, {{8, 0x10000}}, 'A', 1);
  Bytes tooManyRegions = Definition(
      "P", 0x22BA, 1, 0x80000,
      {{1, 0x10000}, {1, 0x10000}, {1, 0x10000}, {1, 0x10000}, {1, 0x10000}, {1, 0x10000}, {2, 0x10000}}, 'A', 1);
  Bytes truncated = Definition("P", 0x22BA, 1, 0x80000, {{8, 0x10000}}, 'A', 1);
  truncated.resize(truncated.size() - 2);
  struct Case {
    const char* what;
    Bytes request;
    uint32_t status;
    uint32_t sectors;
  } cases[] = {
      {"regions short of the size", Definition("P", 0x22BA, 1, 0x80000, {{7, 0x10000}}, 'A', 1),
       FLASH_ERR_BAD_DEFINITION, 0},
      {"command set X", Definition("P", 0x22BA, 1, 0x80000, {{8, 0x10000}}, 'X', 1), FLASH_ERR_BAD_DEFINITION, 0},
      {"unlock-cycle set with block locks", Definition("P", 0x22BA, 1, 0x80000, {{8, 0x10000}}, 'A', 3),
       FLASH_ERR_BAD_DEFINITION, 0},
      {"name of 64 characters", longName, FLASH_ERR_BAD_DEFINITION, 0},
      {"seven regions", tooManyRegions, FLASH_ERR_BAD_DEFINITION, 0},
      {"description cut short", truncated, FLASH_ERR_BAD_DEFINITION, 0},
      {"other device id", Definition("P", 0x22B9, 1, 0x80000, {{8, 0x10000}}, 'A', 1), FLASH_ERR_ID_MISMATCH, 0},
      {"other maker id", Definition("P", 0x22BA, 4, 0x80000, {{8, 0x10000}}, 'A', 1), FLASH_ERR_ID_MISMATCH, 0},
      {"no regions and size 0", Definition("EMPTY", 0x22BA, 1, 0, {}, 'A', 0), FLASH_OK, 0},
      {"name of 63 characters", Definition(longest, 0x22BA, 1, 0x80000, {{8, 0x10000}}, 'A', 0), FLASH_OK, 8},
  };
  for (const Case& c : cases) {
    Bytes reply;
    ASSERT_TRUE(Request(c.request, &reply)) << c.what;
    EXPECT_EQ(reply.size(), 13u) << c.what;
    EXPECT_STATUS(Status(reply), c.status) << c.what;
    if (c.status != FLASH_OK) continue;
    EXPECT_EQ(GetU32(reply, 5), 1u) << c.what;
    ASSERT_TRUE(Request(Payload(CMD_GET_SECTOR_COUNT), &reply));
    EXPECT_EQ(GetU32(reply, 5), c.sectors) << c.what;
    if (c.sectors == 0) {
      EXPECT_STATUS(Release(), FLASH_OK);
    }
  }
  // The accepted geometry serves the queries and the erase; a definition
  // arriving while it is in use answers 1 and does not change it.
  Bytes reply;
  ASSERT_TRUE(Request(Payload(CMD_SECTOR_INFO, {1}), &reply));
  EXPECT_EQ(GetU32(reply, 5), 0x10000u);
  EXPECT_EQ(GetU32(reply, 9), 0x10000u);
  EXPECT_STATUS(StatusOf(Payload(CMD_ERASE_SECTOR, {0, 0x4000})), FLASH_ERR_SECTOR_SIZE);
  EXPECT_STATUS(StatusOf(Payload(CMD_ERASE_SECTOR, {0x10000, 0x10000})), FLASH_OK);
  EXPECT_STATUS(StatusOf(Definition("Q", 0x22BA, 1, 0x80000, {{128, 0x1000}}, 'A', 0)), FLASH_ERR_IN_USE);
  ASSERT_TRUE(Request(Payload(CMD_SECTOR_INFO, {1}), &reply));
  EXPECT_EQ(GetU32(reply, 5), 0x10000u);
  EXPECT_STATUS(StatusOf(Payload(CMD_ERASE_SECTOR, {0x10000, 0x10000})), FLASH_OK);
}

// Regions whose bytes reach the part's size only modulo 2^32, by the sum or
// by one region's product, are refused as bad definitions, not accepted
// as a geometry reaching past the chip select window.
TEST_F(Identification, WrappedRegionSumsAreRefused) {
  Begin(Part("AM29LV400BB"));
  // Worked in 32 bits, the rows come out right by accident: 0xFFFF0000 + 0x20000 leaves 0x10000,
  // 0x10001 * 0x10000 leaves 0x10000, and 2 * 0x80000000 leaves 0 beside a full 0x80000. In the
  // last row 0xFFFFFFFF + 1 adds 0 to regions that already fill the part.
  struct Case {
    const char* what;
    uint32_t size;
    std::vector<std::pair<uint32_t, uint32_t>> regions;
  } cases[] = {
      {"sum wraps to the size", 0x10000, {{1, 0xFFFF0000}, {1, 0x20000}}},
      {"one product wraps to the size", 0x10000, {{0x10001, 0x10000}}},
      {"product wraps to 0 beside the size", 0x80000, {{2, 0x80000000}, {8, 0x10000}}},
      {"sum wraps past a full region", 0x80000, {{8, 0x10000}, {1, 0xFFFFFFFF}, {1, 1}}},
  };
  for (const Case& c : cases) {
    Bytes reply;
    ASSERT_TRUE(Request(Definition("WRAP", 0x22BA, 1, c.size, c.regions, 'A', 0), &reply)) << c.what;
    // Comparing names instead of numbers makes a failure print both statuses as text.
    EXPECT_STREQ(FlashStatusName(Status(reply)), FlashStatusName(FLASH_ERR_BAD_DEFINITION)) << c.what;
  }
  // None of the refused definitions may leave a part behind, so a geometry query still finds
  // nothing identified.
  EXPECT_STATUS(StatusOf(Payload(CMD_GET_SIZE)), FLASH_ERR_NOT_IDENTIFIED);
}

}  // namespace
