// The agent's catalogue against the emulator's own table of parts: the
// same parts in the same order with the same ids, sizes, command sets,
// flags and sector geometry; and each entry's regions add up to its size.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/flash/nor_flash.h"
#include "target/agent/flash_catalogue.h"

namespace {

TEST(Catalogue, MatchesTheEmulatorsParts) {
  ASSERT_EQ(FlashCatalogueCount, 67u);
  ASSERT_EQ(int(FlashCatalogueCount), NorFlash::PART_COUNT);
  for (uint32_t i = 0; i < FlashCatalogueCount; ++i) {
    const FlashPart& a = FlashCatalogue[i];
    const NorFlash::Part& e = NorFlash::PARTS[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(std::string(a.name), e.name);
    EXPECT_EQ(std::string(a.maker), e.maker);
    EXPECT_EQ(a.deviceId, e.deviceId);
    EXPECT_EQ(a.makerId, e.makerId);
    EXPECT_EQ(a.size, e.size);
    EXPECT_EQ(char(a.commandSet), e.commandSet);
    EXPECT_EQ(a.flags, e.flags);
    ASSERT_EQ(a.regionCount, e.regionCount);
    uint32_t total = 0;
    for (uint32_t r = 0; r < a.regionCount; ++r) {
      EXPECT_EQ(a.regions[r].sectorCount, e.regions[r].count);
      EXPECT_EQ(a.regions[r].sectorSize, e.regions[r].size);
      total += a.regions[r].sectorCount * a.regions[r].sectorSize;
    }
    EXPECT_EQ(total, a.size);
  }
}

TEST(Catalogue, IdPairsAreUniqueAndRegionListsShared) {
  std::vector<const FlashRegion*> lists;
  for (uint32_t i = 0; i < FlashCatalogueCount; ++i) {
    for (uint32_t j = i + 1; j < FlashCatalogueCount; ++j) {
      EXPECT_FALSE(FlashCatalogue[i].deviceId == FlashCatalogue[j].deviceId &&
                   FlashCatalogue[i].makerId == FlashCatalogue[j].makerId)
          << FlashCatalogue[i].name << " and " << FlashCatalogue[j].name;
    }
    if (std::find(lists.begin(), lists.end(), FlashCatalogue[i].regions) == lists.end()) {
      lists.push_back(FlashCatalogue[i].regions);
    }
  }
  EXPECT_EQ(lists.size(), 18u);
}

}  // namespace
