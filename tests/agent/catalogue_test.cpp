// The agent's catalogue against the emulator's own table of parts: every
// agent part is an emulator part with the same maker, ids, size, command set,
// flags and sector geometry, and every emulator part is in the agent's
// catalogue. The emulator's table keeps the row invariants (tests/sim/flash);
// here what only the agent's table has: first-match lookup by ids and
// shared region lists.
#include <gtest/gtest.h>

#include <string>

#include "sim/flash/nor_flash.h"
#include "target/agent/flash_catalogue.h"

namespace {

const FlashPart* AgentPart(const std::string& name) {
  for (uint32_t i = 0; i < FlashCatalogueCount; ++i) {
    if (name == FlashCatalogue[i].name) return &FlashCatalogue[i];
  }
  return nullptr;
}

bool SameGeometry(const FlashPart& a, const FlashPart& b) {
  if (a.regionCount != b.regionCount) return false;
  for (uint32_t r = 0; r < a.regionCount; ++r) {
    if (a.regions[r].sectorCount != b.regions[r].sectorCount) return false;
    if (a.regions[r].sectorSize != b.regions[r].sectorSize) return false;
  }
  return true;
}

TEST(Catalogue, EveryAgentPartIsTheEmulatorsPart) {
  for (uint32_t i = 0; i < FlashCatalogueCount; ++i) {
    const FlashPart& a = FlashCatalogue[i];
    SCOPED_TRACE(a.name);
    const NorFlash::Part* e = NorFlash::FindPart(a.name);
    if (!e) {
      ADD_FAILURE() << "not in the emulator's parts";
      continue;
    }
    EXPECT_STREQ(a.maker, e->maker);
    EXPECT_EQ(a.makerId, e->makerId);
    EXPECT_EQ(a.deviceId, e->deviceId);
    EXPECT_EQ(a.size, e->size);
    EXPECT_EQ(char(a.commandSet), e->commandSet);
    EXPECT_EQ(a.flags, e->flags);
    EXPECT_EQ(a.unlockBypass, e->unlockBypass);
    EXPECT_EQ(a.regionCount, e->regionCount);
    for (uint32_t r = 0; r < a.regionCount && r < e->regionCount; ++r) {
      EXPECT_EQ(a.regions[r].sectorCount, e->regions[r].count) << "region " << r;
      EXPECT_EQ(a.regions[r].sectorSize, e->regions[r].size) << "region " << r;
    }
  }
}

TEST(Catalogue, EveryEmulatorPartIsInTheAgentsCatalogue) {
  for (int i = 0; i < NorFlash::PART_COUNT; ++i) {
    EXPECT_NE(AgentPart(NorFlash::PARTS[i].name), nullptr) << NorFlash::PARTS[i].name;
  }
}

// The agent takes the first part whose two ids match, so a second part with
// the same pair could never be identified (nor a row entered twice).
TEST(Catalogue, IdPairsAreUnique) {
  for (uint32_t i = 0; i < FlashCatalogueCount; ++i) {
    for (uint32_t j = i + 1; j < FlashCatalogueCount; ++j) {
      EXPECT_FALSE(FlashCatalogue[i].deviceId == FlashCatalogue[j].deviceId &&
                   FlashCatalogue[i].makerId == FlashCatalogue[j].makerId)
          << FlashCatalogue[i].name << " and " << FlashCatalogue[j].name;
    }
  }
}

// Parts with the same geometry point at one region list, and one list
// serves one geometry only.
TEST(Catalogue, OneRegionListPerGeometry) {
  for (uint32_t i = 0; i < FlashCatalogueCount; ++i) {
    for (uint32_t j = i + 1; j < FlashCatalogueCount; ++j) {
      const FlashPart& a = FlashCatalogue[i];
      const FlashPart& b = FlashCatalogue[j];
      EXPECT_EQ(a.regions == b.regions, SameGeometry(a, b)) << a.name << " and " << b.name;
    }
  }
}

}  // namespace
