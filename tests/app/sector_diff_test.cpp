// Changing only what differs, against the real agent on the emulated chip:
// after the comparison, the erases and the programming, the whole flash
// must equal what a full update leaves (worked out here from the old
// content), also when the power was lost at seeded instants of a first
// run; the write job's wants keep every byte outside the file's data.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/flash_wants.h"
#include "app/sector_diff.h"
#include "link/flash_commands.h"
#include "link/serial_port.h"
#include "link/target_connection.h"
#include "tests/agent/agent_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace AgentRig;

const uint32_t ERASE_LIMIT = 0x80000;
const uint32_t FLASH_BYTES = 0x100000;  // the emulator's default part, AM29LV800BB
const SectorDiff::Settings SETTINGS = {true, nullptr, 0x80000, {}};

Bytes Random(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& v : b) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v = uint8_t(x >> 7);
  }
  return b;
}

// Compressible like firmware: runs of a few repeated words between random
// bytes.
Bytes Firmware(size_t n, uint32_t seed) {
  Bytes b = Random(n, seed);
  for (size_t i = 0; i + 64 <= n; i += 256) std::fill(b.begin() + long(i), b.begin() + long(i) + 64, uint8_t(i >> 8));
  return b;
}

// What the full update leaves over old: the image's range not blank, so
// everything below the erase end erased, then the image programmed.
Bytes FullUpdate(Bytes old, const Bytes& image) {
  std::fill(old.begin(), old.begin() + ERASE_LIMIT, 0xFF);
  std::copy(image.begin(), image.end(), old.begin());
  return old;
}

class Reflash : public AgentRig::Test {
 protected:
  void Load(const Bytes& old, const ChipSim::Faults& faults = {}) {
    std::string path = dir_.File("flash.bin");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(old.data()), long(old.size()));
    ChipSim::Options o;
    o.flashFile = path;
    o.faults = faults;
    Begin(o, 460800);
  }
  // Identifies the part and works out the sectors and the full erase end.
  void Identify() {
    info_ = {name_, maker_, 0, 0, 0, regions_, 0, 0, 0};
    ASSERT_EQ(FlashIdentify(0, 0, &interleave_, &info_), 0u);
    sectors_ = SectorDiff::Sectors(regions_, info_.regionCount, interleave_);
    eraseEnd_ = SectorDiff::FullEraseEnd(sectors_, info_.size, ERASE_LIMIT);
  }
  SectorDiff::Outcome Update(const Bytes& image) {
    std::vector<SectorDiff::Want> wants = FlashWants::Update(sectors_, eraseEnd_, image.data(), uint32_t(image.size()));
    return SectorDiff::Apply(wants, SETTINGS);
  }
  Bytes Flash() { return ChipSim::FlashContent(Chip()); }

  TestSupport::ScratchDir dir_{"sector_diff"};
  char name_[FLASH_TEXT_CAPACITY], maker_[FLASH_TEXT_CAPACITY];
  FlashRegion regions_[FLASH_REGION_CAPACITY];
  FlashInfo info_;
  uint32_t interleave_ = 0, eraseEnd_ = 0;
  std::vector<SectorDiff::Sector> sectors_;
};

TEST_F(Reflash, TheFullEraseEndFollowsTheFullSequence) {
  Load(Bytes(FLASH_BYTES, 0xFF));
  Identify();
  EXPECT_EQ(sectors_.size(), 19u);
  EXPECT_EQ(eraseEnd_, ERASE_LIMIT);
  // A part smaller than the limit ends at its size; on a 32-bit bus the
  // loop stops once the sectors reach one chip's size.
  EXPECT_EQ(SectorDiff::FullEraseEnd(sectors_, 0x40000, ERASE_LIMIT), 0x40000u);
  std::vector<SectorDiff::Sector> wide = SectorDiff::Sectors(regions_, info_.regionCount, 2);
  EXPECT_EQ(SectorDiff::FullEraseEnd(wide, info_.size, ERASE_LIMIT), ERASE_LIMIT);
  EXPECT_EQ(wide[1].offset, 0x8000u);
}

// Old content and image, the flash afterwards against the full update's,
// and what was compared, erased and programmed.
TEST_F(Reflash, LeavesWhatTheFullUpdateLeaves) {
  Bytes image = Firmware(0x80000, 1);
  Bytes changed = image;
  std::fill(changed.begin() + 0x30000, changed.begin() + 0x30100, 0x5A);
  Bytes tail = Random(FLASH_BYTES - 0x80000, 9);
  auto with = [&](const Bytes& low) {
    Bytes b = low;
    b.resize(ERASE_LIMIT, 0x00);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  struct Case {
    std::string what;
    Bytes old, image;
    uint32_t erased, programmed;
  } cases[] = {
      {"the same image again", with(image), image, 0, 0},
      {"one 64 KiB sector changed", with(changed), image, 1, 1},
      {"other firmware", with(Firmware(0x80000, 2)), image, 11, 11},
      {"a short image over old firmware", with(Firmware(0x80000, 2)), Bytes(image.begin(), image.begin() + 0x6001), 11,
       3},
      {"a blank flash", Bytes(FLASH_BYTES, 0xFF), image, 0, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(c.old);
    Identify();
    SectorDiff::Outcome o = Update(c.image);
    EXPECT_TRUE(o.ok) << SectorDiff::PhaseName(o.phase) << ": " << o.detail;
    EXPECT_EQ(o.compared, 11u);
    EXPECT_EQ(o.erased, c.erased);
    EXPECT_EQ(o.programmed, c.programmed);
    EXPECT_TRUE(Flash() == FullUpdate(c.old, c.image));
    EXPECT_EQ(AgentRig::Finish(), "");
  }
}

// An image past the erase end: a partial write of its own there is
// finished; foreign content there is refused before anything changes.
TEST_F(Reflash, PastTheEraseEndFinishesItsOwnWriteOnly) {
  Bytes image = Firmware(0x98765, 3);
  Bytes partial = Firmware(FLASH_BYTES, 4);
  std::copy(image.begin(), image.begin() + 0x8A000, partial.begin() + 0);
  std::fill(partial.begin() + 0x8A000, partial.begin() + 0xA0000, 0xFF);
  partial[0x8A001] = image[0x8A001] & 0xF0;  // a word cut off while it was programmed
  Load(partial);
  Identify();
  SectorDiff::Outcome o = Update(image);
  ASSERT_TRUE(o.ok) << SectorDiff::PhaseName(o.phase) << ": " << o.detail;
  EXPECT_EQ(o.compared, 13u);
  Bytes want = FullUpdate(partial, image);
  EXPECT_TRUE(Flash() == want);
  EXPECT_EQ(AgentRig::Finish(), "");

  Bytes foreign = Firmware(FLASH_BYTES, 5);
  Load(foreign);
  Identify();
  o = Update(image);
  EXPECT_FALSE(o.ok);
  EXPECT_TRUE(o.refusedPastErase);
  EXPECT_EQ(o.phase, SectorDiff::PHASE_COMPARE);
  EXPECT_EQ(o.result, FLASH_ERR_NEEDS_ERASE);
  EXPECT_TRUE(Flash() == foreign);
}

// The write job's wants: data with a gap, over two sectors and part of a
// third; every byte outside the data stays.
TEST_F(Reflash, AWriteKeepsEverythingOutsideItsData) {
  Bytes old = Random(FLASH_BYTES, 6);
  Bytes a = Random(0x1234, 7), b = Random(0x10010, 8);
  FlashFile::Content content;
  content.bytes = a;
  content.bytes.insert(content.bytes.end(), b.begin(), b.end());
  content.pieces = {{0x5FF0, 0, uint32_t(a.size()), 1}, {0x7F000, a.size(), uint32_t(b.size()), 2}};
  Load(old);
  Identify();
  std::vector<SectorDiff::Want> wants = FlashWants::File(sectors_, content);
  SectorDiff::Outcome o = SectorDiff::Apply(wants, SETTINGS);
  ASSERT_TRUE(o.ok) << SectorDiff::PhaseName(o.phase) << ": " << o.detail;
  EXPECT_EQ(o.compared, 4u);
  EXPECT_EQ(o.erased, 4u);
  Bytes want = old;
  std::copy(a.begin(), a.end(), want.begin() + 0x5FF0);
  std::copy(b.begin(), b.end(), want.begin() + 0x7F000);
  EXPECT_TRUE(Flash() == want);
  // The same file again changes nothing.
  wants = FlashWants::File(sectors_, content);
  o = SectorDiff::Apply(wants, SETTINGS);
  ASSERT_TRUE(o.ok) << SectorDiff::PhaseName(o.phase) << ": " << o.detail;
  EXPECT_EQ(o.erased + o.programmed, 0u);
  EXPECT_TRUE(Flash() == want);
}

// The power lost at a seeded instant of the erases or the programming of a
// first run; the run after it, on the same flash, leaves what the full
// update leaves.
struct Cut {
  const char* phase;
  uint64_t seed;
};
class ReflashPowerLoss : public Reflash, public ::testing::WithParamInterface<Cut> {};

TEST_P(ReflashPowerLoss, TheNextRunEndsAsTheFullUpdate) {
  Bytes image = Firmware(0x70000, 10);
  Bytes old = Firmware(FLASH_BYTES, 11);
  std::copy(image.begin(), image.begin() + 0x20000, old.begin());  // the first sectors already hold the image
  ChipSim::Faults faults;
  faults.powerLossPhase = GetParam().phase;
  faults.powerLossSpanNs = 3000000000ull;
  faults.seed = GetParam().seed;
  Load(old, faults);
  Identify();
  SectorDiff::Outcome cut = Update(image);
  ASSERT_FALSE(cut.ok);
  ASSERT_EQ(ChipSim::PowerLosses(Chip()), 1u);
  // The chip is back in its boot ROM: the port is given up without a word.
  SerialPort::Close();
  TargetConnection::Current.openFlag = 0;
  ASSERT_EQ(TargetConnection::Open(ChipSim::HostPath(Chip()), 460800), 0u);
  Identify();
  SectorDiff::Outcome o = Update(image);
  ASSERT_TRUE(o.ok) << SectorDiff::PhaseName(o.phase) << ": " << o.detail;
  EXPECT_TRUE(Flash() == FullUpdate(old, image)) << ChipSim::LastPowerLossCut(Chip());
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReflashPowerLoss,
                         ::testing::Values(Cut{"erase", 1}, Cut{"erase", 2}, Cut{"erase", 3}, Cut{"program", 4},
                                           Cut{"program", 5}, Cut{"program", 6}));

}  // namespace
