// The catalogue of parts: invariants every row must keep (so a new row is
// checked without touching a count), and a few rows held against the parts'
// datasheet ids and geometry.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "protocol/protocol.h"
#include "sim/flash/nor_flash.h"

namespace {

// The emulator's own names; the protocol header gives the wire limits.
using NorFlash::FindPart;
using NorFlash::Part;
using NorFlash::PART_BLOCK_LOCK;
using NorFlash::PART_COUNT;
using NorFlash::PART_ERASE_SUSPEND;
using NorFlash::PART_NO_DQ5;
using NorFlash::PART_WAIT_READY;
using NorFlash::PARTS;
using NorFlash::Region;

constexpr uint32_t K = 1024;
// Sector sizes a NOR part of this class plausibly has.
constexpr uint32_t MIN_SECTOR = 512;
constexpr uint32_t MAX_SECTOR = 256 * K;

bool PowerOfTwo(uint32_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

// Texts fit the wire's text fields with their NUL.
TEST(Catalogue, TextsFitTheWire) {
  for (int i = 0; i < PART_COUNT; i++) {
    const Part& p = PARTS[i];
    SCOPED_TRACE(p.name);
    EXPECT_GT(std::strlen(p.name), 0u);
    EXPECT_GT(std::strlen(p.maker), 0u);
    EXPECT_LT(std::strlen(p.name), FLASH_TEXT_CAPACITY);
    EXPECT_LT(std::strlen(p.maker), FLASH_TEXT_CAPACITY);
  }
}

// One to six regions of whole sectors, each a plausible power of two,
// adding up to the part's size.
TEST(Catalogue, GeometryIsPlausibleAndCoversTheSize) {
  for (int i = 0; i < PART_COUNT; i++) {
    const Part& p = PARTS[i];
    SCOPED_TRACE(p.name);
    ASSERT_GE(p.regionCount, 1);
    ASSERT_LE(p.regionCount, FLASH_REGION_CAPACITY);
    uint64_t sum = 0;
    for (int r = 0; r < p.regionCount; r++) {
      const Region& region = p.regions[r];
      SCOPED_TRACE("region " + std::to_string(r));
      EXPECT_GE(region.count, 1u);
      EXPECT_TRUE(PowerOfTwo(region.size)) << region.size;
      EXPECT_GE(region.size, MIN_SECTOR);
      EXPECT_LE(region.size, MAX_SECTOR);
      sum += uint64_t(region.count) * region.size;
    }
    EXPECT_EQ(sum, p.size);
  }
}

// A known command set, known flags, and no flag that only acts in the other
// command set (lock routines and ready waits exist for the status-register
// set only, DQ5 polling for the unlock-cycle set only).
TEST(Catalogue, FlagsSuitTheCommandSet) {
  const uint16_t known = PART_ERASE_SUSPEND | PART_BLOCK_LOCK | PART_NO_DQ5 | PART_WAIT_READY;
  for (int i = 0; i < PART_COUNT; i++) {
    const Part& p = PARTS[i];
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.flags & ~known, 0);
    if (p.commandSet == COMMAND_SET_UNLOCK) {
      EXPECT_EQ(p.flags & (PART_BLOCK_LOCK | PART_WAIT_READY), 0);
    } else {
      EXPECT_EQ(p.commandSet, COMMAND_SET_STATUS);
      EXPECT_EQ(p.flags & PART_NO_DQ5, 0);
    }
  }
}

// Identification looks a part up by its two ids alone, whatever its command
// set, so no two parts share the pair; names are unique too.
TEST(Catalogue, NamesAndIdPairsAreUnique) {
  std::set<std::string> names;
  std::set<std::pair<uint16_t, uint16_t>> ids;
  for (int i = 0; i < PART_COUNT; i++) {
    const Part& p = PARTS[i];
    EXPECT_TRUE(names.insert(p.name).second) << "duplicate name " << p.name;
    EXPECT_TRUE(ids.insert({p.makerId, p.deviceId}).second) << "duplicate ids at " << p.name;
    EXPECT_EQ(FindPart(p.name), &p);
  }
  EXPECT_EQ(FindPart("AM29LV999"), nullptr);
  EXPECT_EQ(FindPart(""), nullptr);
}

struct Row {
  const char* name;
  const char* maker;
  uint16_t makerId, deviceId;
  uint32_t size;
  char set;
  uint16_t flags;
  std::vector<Region> regions;
};

TEST(Catalogue, SelectedRows) {
  const Row rows[] = {
      {"AM29LV400BB",
       "AMD",
       0x0001,
       0x22BA,
       512 * K,
       'A',
       PART_ERASE_SUSPEND,
       {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {7, 64 * K}}},
      {"AM29DL800BT",
       "AMD",
       0x0001,
       0x224A,
       1024 * K,
       'A',
       PART_ERASE_SUSPEND,
       {{14, 64 * K}, {1, 16 * K}, {1, 32 * K}, {4, 8 * K}, {1, 32 * K}, {1, 16 * K}}},
      {"LE28FV4101T", "SANYO", 0x0062, 0x0002, 512 * K, 'A', PART_NO_DQ5, {{256, 2 * K}}},
      {"28F800C3B",
       "INTEL",
       0x0089,
       0x88C1,
       1024 * K,
       'I',
       PART_ERASE_SUSPEND | PART_BLOCK_LOCK,
       {{8, 8 * K}, {15, 64 * K}}},
      {"LH28F800BJE",
       "SHARP",
       0x00B0,
       0x00EC,
       1024 * K,
       'I',
       PART_ERASE_SUSPEND | PART_BLOCK_LOCK | PART_WAIT_READY,
       {{15, 64 * K}, {8, 8 * K}}},
      {"SST39VF1602", "SST", 0x00BF, 0x234A, 2048 * K, 'A', PART_NO_DQ5, {{512, 4 * K}}},
      {"TC58FVT160AFT",
       "TOSHIBA",
       0x0098,
       0x00C2,
       2048 * K,
       'A',
       PART_ERASE_SUSPEND,
       {{31, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Part* p = FindPart(row.name);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->maker, row.maker);
    EXPECT_EQ(p->makerId, row.makerId);
    EXPECT_EQ(p->deviceId, row.deviceId);
    EXPECT_EQ(p->size, row.size);
    EXPECT_EQ(p->commandSet, row.set);
    EXPECT_EQ(p->flags, row.flags);
    ASSERT_EQ(p->regionCount, row.regions.size());
    for (size_t r = 0; r < row.regions.size(); r++) {
      EXPECT_EQ(p->regions[r].count, row.regions[r].count);
      EXPECT_EQ(p->regions[r].size, row.regions[r].size);
    }
  }
}

}  // namespace
