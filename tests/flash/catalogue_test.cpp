// The catalogue of parts: its invariants and a few rows held against the
// parts' datasheet ids and geometry.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "sim/flash/nor_flash.h"

namespace {

using namespace NorFlash;

TEST(Catalogue, EveryPartIsConsistent) {
  ASSERT_EQ(PART_COUNT, 67);
  std::set<std::string> names;
  std::set<std::pair<uint16_t, uint16_t>> ids;
  for (int i = 0; i < PART_COUNT; i++) {
    const Part& p = PARTS[i];
    SCOPED_TRACE(p.name);
    uint64_t sum = 0;
    ASSERT_GE(p.regionCount, 1);
    ASSERT_LE(p.regionCount, 6);
    for (int r = 0; r < p.regionCount; r++) sum += uint64_t(p.regions[r].count) * p.regions[r].size;
    EXPECT_EQ(sum, p.size);
    EXPECT_TRUE(p.commandSet == 'A' || p.commandSet == 'I');
    EXPECT_EQ(p.flags & ~0xF, 0);
    if (p.flags & PART_BLOCK_LOCK) {
      EXPECT_EQ(p.commandSet, 'I');
    }
    EXPECT_TRUE(names.insert(p.name).second) << "duplicate name";
    EXPECT_TRUE(ids.insert({p.makerId, p.deviceId}).second) << "duplicate ids";
    EXPECT_EQ(FindPart(p.name), &p);
  }
  EXPECT_EQ(FindPart("AM29LV999"), nullptr);
  EXPECT_EQ(FindPart(""), nullptr);
}

TEST(Catalogue, PartsSharingAGeometryMakeEighteenLists) {
  std::set<std::string> geometries;
  for (int i = 0; i < PART_COUNT; i++) {
    std::string g;
    for (int r = 0; r < PARTS[i].regionCount; r++) {
      g += std::to_string(PARTS[i].regions[r].count) + "x" + std::to_string(PARTS[i].regions[r].size) + ",";
    }
    geometries.insert(g);
  }
  EXPECT_EQ(geometries.size(), 18u);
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
  const uint32_t K = 1024;
  const Row rows[] = {
      {"AM29LV400BB", "AMD", 0x0001, 0x22BA, 512 * K, 'A', 0x1, {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {7, 64 * K}}},
      {"AM29DL800BT", "AMD", 0x0001, 0x224A, 1024 * K, 'A', 0x1,
       {{14, 64 * K}, {1, 16 * K}, {1, 32 * K}, {4, 8 * K}, {1, 32 * K}, {1, 16 * K}}},
      {"LE28FV4101T", "SANYO", 0x0062, 0x0002, 512 * K, 'A', 0x4, {{256, 2 * K}}},
      {"28F800C3B", "INTEL", 0x0089, 0x88C1, 1024 * K, 'I', 0x3, {{8, 8 * K}, {15, 64 * K}}},
      {"LH28F800BJE", "SHARP", 0x00B0, 0x00EC, 1024 * K, 'I', 0xB, {{15, 64 * K}, {8, 8 * K}}},
      {"SST39VF1602", "SST", 0x00BF, 0x234A, 2048 * K, 'A', 0x4, {{512, 4 * K}}},
      {"TC58FVT160AFT", "TOSHIBA", 0x0098, 0x00C2, 2048 * K, 'A', 0x1,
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
  EXPECT_STREQ(PARTS[0].name, "AM29LV400BB");
  EXPECT_STREQ(PARTS[PART_COUNT - 1].name, "TC58FVT160AFT");
}

}  // namespace
