// The unlock-cycle family at the bus level: command decoding, data polling
// (DQ7), toggle bits (DQ6, DQ2), the timing limit (DQ5), the sector erase
// window (DQ3), erase suspend and resume, autoselect and protection.
#include <algorithm>
#include <vector>

#include "tests/sim/flash/flash_fixture.h"

namespace {

using namespace FlashRig;

constexpr uint16_t DQ7 = 0x80, DQ6 = 0x40, DQ5 = 0x20, DQ3 = 0x08, DQ2 = 0x04;

// AM29LV800BB sectors: 16K, 8K, 8K, 32K, then 64K ones.
constexpr uint32_t S3 = 0x4000, S4 = 0x8000, S5 = 0x10000, S6 = 0x18000;

void Fill(Rig& r, uint16_t v) {
  std::vector<uint8_t> bytes(BusSize(r.bus));
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i & 1 ? v >> 8 : v);
  BusLoad(r.bus, bytes);
}

bool Toggles(Rig& r, uint32_t word, uint16_t bit) {
  uint32_t a = ReadWord(r, word), b = ReadWord(r, word);
  return ((a ^ b) & bit) != 0;
}

TEST(UnlockCycle, ProgramShowsDataPollingThenData) {
  Rig r("AM29LV800BB", 16);
  ProgramA(r, 0x100, 0x1234);  // bit 7 of the data is 0
  uint32_t s1 = ReadWord(r, 0x100), s2 = ReadWord(r, 0x100);
  EXPECT_EQ(s1 & DQ7, DQ7);
  EXPECT_NE(s1 & DQ6, s2 & DQ6);
  EXPECT_EQ(s1 & DQ5, 0u);
  EXPECT_EQ(BusNextEventNs(r.bus), r.now + 10000);
  WriteWord(r, 0x100, 0x0000);  // ignored while programming
  Advance(r, 10000);
  EXPECT_EQ(ReadWord(r, 0x100), 0x1234u);
  EXPECT_EQ(ReadWord(r, 0x100), 0x1234u);

  ProgramA(r, 0x101, 0x00F0);  // bit 7 is 1: DQ7 reads 0 while busy
  EXPECT_EQ(ReadWord(r, 0x101) & DQ7, 0u);
  WaitReady(r);
  EXPECT_EQ(ReadWord(r, 0x101), 0x00F0u);
}

// A program that asks a 0 to become 1 never verifies: the toggle goes on,
// DQ5 rises on parts that have it, and only a reset gives array reads back.
TEST(UnlockCycle, ZeroToOneNeverCompletes) {
  for (const char* part : {"AM29LV800BB", "SST39VF800", "LE28FV4101T"}) {
    SCOPED_TRACE(part);
    Rig r(part, 16);
    bool dq5 = !(BusPart(r.bus, 0)->flags & PART_NO_DQ5);
    ProgramA(r, 0x40, 0x0F00);
    WaitReady(r);
    ProgramA(r, 0x40, 0x00FF);
    WaitReady(r);
    Advance(r, 2000000000);  // 2 s
    EXPECT_TRUE(Toggles(r, 0x40, DQ6));
    EXPECT_EQ((ReadWord(r, 0x40) & DQ5) != 0, dq5);
    EXPECT_EQ(ReadWord(r, 0x40) & DQ7, 0u);  // complement of data bit 7
    EXPECT_EQ(BusNextEventNs(r.bus), 0u);
    ProgramA(r, 0x41, 0x0000);  // refused: still busy
    Reset(r);
    EXPECT_EQ(ReadWord(r, 0x40), 0x0000u);  // old AND new
    EXPECT_EQ(ReadWord(r, 0x41), 0xFFFFu);
  }
}

TEST(UnlockCycle, SectorEraseWindowStatusAndResult) {
  Rig r("AM29LV800BB", 16);
  Fill(r, 0x0000);
  SectorErase(r, S4 + 3);
  uint32_t s = ReadWord(r, S4);
  EXPECT_EQ(s & (DQ7 | DQ3), 0u);  // erasing, window open
  EXPECT_EQ(BusNextEventNs(r.bus), r.now + 50000);
  Advance(r, 40000);
  WriteWord(r, S5 + 9, 0x0030);  // a second sector, window restarts
  EXPECT_EQ(BusNextEventNs(r.bus), r.now + 50000);
  Advance(r, 50000);
  s = ReadWord(r, S4);
  EXPECT_EQ(s & (DQ7 | DQ3), DQ3);
  EXPECT_TRUE(Toggles(r, S4, DQ6));
  EXPECT_TRUE(Toggles(r, S4, DQ2));
  EXPECT_TRUE(Toggles(r, S5 + 100, DQ2));
  EXPECT_FALSE(Toggles(r, S6, DQ2));
  EXPECT_TRUE(Toggles(r, S6, DQ6));
  WriteWord(r, S6, 0x0030);  // too late for a third sector
  uint64_t took = WaitReady(r, S4);
  EXPECT_GE(took, 1400000000u);  // two 64 KiB sectors of about 0.75 s each
  EXPECT_LE(took, 2000000000u);
  EXPECT_EQ(ReadWord(r, S4), 0xFFFFu);
  EXPECT_EQ(ReadWord(r, S6 - 1), 0xFFFFu);
  EXPECT_EQ(ReadWord(r, S4 - 1), 0x0000u);
  EXPECT_EQ(ReadWord(r, S6), 0x0000u);
}

TEST(UnlockCycle, OtherCommandInTheWindowAbortsTheErase) {
  Rig r("AM29LV800BB", 16);
  Fill(r, 0x1111);
  SectorErase(r, S4);
  Advance(r, 10000);
  WriteWord(r, 0x5555, 0xAAAA);
  EXPECT_EQ(BusNextEventNs(r.bus), 0u);
  EXPECT_EQ(ReadWord(r, S4), 0x1111u);
  ProgramA(r, S4, 0x0101);  // the state machine starts afresh
  WaitReady(r);
  EXPECT_EQ(ReadWord(r, S4), 0x0101u);
}

TEST(UnlockCycle, SectorEraseTimesFollowSectorSize) {
  struct Case {
    const char* part;
    uint32_t sector;
    uint64_t minNs, maxNs;
  };
  // clang-format off
  const Case cases[] = {
      {"AM29LV800BB", 1, 200000000, 400000000},   // 8 KiB: a few hundred ms
      {"AM29LV800BB", 4, 700000000, 1000000000},  // 64 KiB
      {"SST39VF800", 7, 17000000, 20000000},      // 4 KiB: about 18 ms
      {"AT49BV802A", 9, 80000000, 120000000},     // 64 KiB: about 100 ms
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    Rig r(c.part, 16);
    uint32_t w = SectorWord(*BusPart(r.bus, 0), c.sector);
    SectorErase(r, w);
    uint64_t took = WaitReady(r, w);
    EXPECT_GE(took, c.minNs);
    EXPECT_LE(took, c.maxNs);
  }
  Rig r("SST39VF800", 16);
  ProgramA(r, 3, 0);
  EXPECT_EQ(WaitReady(r), 7000u);
}

TEST(UnlockCycle, ChipEraseErasesEverySector) {
  Rig r("AM29LV400BB", 16);
  Fill(r, 0x0000);
  ChipErase(r);
  Suspend(r);  // ignored during chip erase
  Advance(r, 100000);
  EXPECT_EQ(ReadWord(r, 0) & DQ7, 0u);
  uint64_t took = WaitReady(r);
  EXPECT_GE(took, 5000000000u);  // eleven sectors
  for (uint32_t w = 0; w < 0x40000; w += 0x1001) ASSERT_EQ(ReadWord(r, w), 0xFFFFu) << w;
}

TEST(UnlockCycle, SuspendAndResume) {
  Rig r("AM29LV800BB", 16);
  Fill(r, 0x0000);
  std::vector<uint8_t> bytes = BusContent(r.bus);
  std::fill(bytes.begin() + 2 * S6, bytes.begin() + 2 * (S6 + 0x8000), 0xFF);
  BusLoad(r.bus, bytes);
  SectorErase(r, S4);
  Advance(r, 60000);  // window closed, erasing
  Advance(r, 100000000);
  Suspend(r);
  EXPECT_EQ(BusNextEventNs(r.bus), r.now + 20000);
  Advance(r, 10000);  // not yet in effect
  EXPECT_EQ(ReadWord(r, S4) & DQ7, 0u);
  EXPECT_TRUE(Toggles(r, S4, DQ6));
  Advance(r, 10000);
  // Suspended: the erasing sector shows DQ7 1, DQ6 still, DQ2 toggling.
  EXPECT_EQ(ReadWord(r, S4) & DQ7, DQ7);
  EXPECT_FALSE(Toggles(r, S4, DQ6));
  EXPECT_TRUE(Toggles(r, S4, DQ2));
  EXPECT_EQ(ReadWord(r, S6), 0xFFFFu);
  EXPECT_EQ(ReadWord(r, S5), 0x0000u);
  EXPECT_EQ(BusNextEventNs(r.bus), 0u);
  // Other sectors can be programmed meanwhile.
  Reset(r);  // stays suspended
  EXPECT_EQ(ReadWord(r, S4) & DQ7, DQ7);
  ProgramA(r, S6 + 1, 0x00AA);
  EXPECT_EQ(ReadWord(r, S6 + 1) & DQ7, 0u);
  WaitReady(r, S6 + 1);
  EXPECT_EQ(ReadWord(r, S6 + 1), 0x00AAu);
  EXPECT_TRUE(Toggles(r, S4, DQ2));
  ResumeA(r);
  EXPECT_TRUE(Toggles(r, S4, DQ6));
  uint64_t rest = WaitReady(r, S4);
  EXPECT_GE(rest, 600000000u);  // the erase time not yet spent
  EXPECT_LE(rest, 700000000u);
  EXPECT_EQ(ReadWord(r, S4 + 1), 0xFFFFu);
  EXPECT_EQ(ReadWord(r, S6 + 1), 0x00AAu);
}

// A suspend that comes too late to act lets the erase finish: DQ2 stops
// toggling and the sector reads array data.
TEST(UnlockCycle, SuspendJustBeforeTheEndFindsTheEraseDone) {
  Rig r("AM29LV800BB", 16);
  SectorErase(r, S4);
  Advance(r, 60000);
  ReadWord(r, S4);  // the window closes
  uint64_t end = BusNextEventNs(r.bus);
  r.now = end - 5000;
  Suspend(r);
  Advance(r, 20000);
  EXPECT_FALSE(Toggles(r, S4, DQ2));
  EXPECT_EQ(ReadWord(r, S4), 0xFFFFu);
}

TEST(UnlockCycle, SuspendInTheWindowActsAtOnce) {
  Rig r("AM29LV800BB", 16);
  SectorErase(r, S4);
  Suspend(r);
  EXPECT_EQ(ReadWord(r, S4) & DQ7, DQ7);
  EXPECT_TRUE(Toggles(r, S4, DQ2));
  ResumeA(r);
  EXPECT_GE(WaitReady(r), 700000000u);
}

TEST(UnlockCycle, PartsWithoutSuspendIgnoreIt) {
  for (const char* part : {"MX29LV400B", "SST39VF1601"}) {
    SCOPED_TRACE(part);
    Rig r(part, 16);
    SectorErase(r, 0x4000);
    Advance(r, 100000);
    Suspend(r);
    Advance(r, 100000);
    EXPECT_EQ(ReadWord(r, 0x4000) & DQ7, 0u);
    EXPECT_TRUE(Toggles(r, 0x4000, DQ6));
  }
}

TEST(UnlockCycle, BrokenSequencesReturnToReadArray) {
  struct Cycle {
    uint32_t word;
    uint16_t value;
  };
  // clang-format off
  const std::vector<std::vector<Cycle>> sequences = {
      {{0x5555, 0xAAAA}, {0x5555, 0x1212}},
      {{0x5555, 0xAAAA}, {0x2AAA, 0x5555}, {0x5555, 0x7777}},
      {{0x5555, 0xAAAA}, {0x2AAA, 0x5555}, {0x1234, 0x9090}},  // command off the unlock address
      {{0x5555, 0xAAAA}, {0x2AAA, 0x5555}, {0x5555, 0x8080}, {0x5555, 0x5555}},
      {{0x5555, 0xAAAA}, {0x2AAA, 0x5555}, {0x5555, 0x8080}, {0x5555, 0xAAAA}, {0x2AAA, 0x5555},
       {0x5555, 0x2020}},
      {{0x5555, 0xAAAA}, {0x5555, 0xF0F0}},
  };
  // clang-format on
  for (size_t i = 0; i < sequences.size(); i++) {
    SCOPED_TRACE(i);
    Rig r("AM29LV800BB", 16);
    Fill(r, 0x4321);
    for (const Cycle& c : sequences[i]) WriteWord(r, c.word, c.value);
    EXPECT_EQ(ReadWord(r, 0), 0x4321u);
    EXPECT_EQ(ReadWord(r, 1), 0x4321u);
    EXPECT_EQ(BusNextEventNs(r.bus), 0u);
    ProgramA(r, 7, 0x0321);
    WaitReady(r);
    EXPECT_EQ(ReadWord(r, 7), 0x0321u);
  }
}

// Autoselect stays until a reset; word 2 of each sector shows its protection,
// and protected sectors keep their content through program and erase.
TEST(UnlockCycle, AutoselectAndProtectedSectors) {
  Rig r("AM29LV800BB", 16);
  Fill(r, 0x5555);
  ASSERT_TRUE(BusSetSectorProtection(r.bus, 0, 3, true));
  Autoselect(r);
  WriteWord(r, 0x5555, 0xAAAA);  // broken sequence: still autoselect
  WriteWord(r, 0x0000, 0x1212);
  EXPECT_EQ(ReadWord(r, 0), 0x0001u);
  EXPECT_EQ(ReadWord(r, 1), 0x225Bu);
  EXPECT_EQ(ReadWord(r, S3 + 2), 1u);
  EXPECT_EQ(ReadWord(r, S4 + 2), 0u);
  EXPECT_EQ(ReadWord(r, S4), 0x0001u);
  ProgramA(r, S4, 0x0000);  // no programming in autoselect
  EXPECT_EQ(ReadWord(r, 1), 0x225Bu);
  Reset(r);
  EXPECT_EQ(ReadWord(r, S4), 0x5555u);

  ProgramA(r, S3, 0x0000);
  EXPECT_LE(WaitReady(r, S3), 2000u);
  EXPECT_EQ(ReadWord(r, S3), 0x5555u);
  SectorErase(r, S3);
  WriteWord(r, S4, 0x3030);
  WaitReady(r, S3);
  EXPECT_EQ(ReadWord(r, S3), 0x5555u);
  EXPECT_EQ(ReadWord(r, S4), 0xFFFFu);
  BusPowerCycle(r.bus, r.now, 0);
  Autoselect(r);
  EXPECT_EQ(ReadWord(r, S3 + 2), 1u);
  EXPECT_FALSE(BusSetSectorProtection(r.bus, 0, 19, true));
}

// SST parts decode 15 address bits in their unlock cycles, the classic parts 11.
TEST(UnlockCycle, UnlockAddressDecoding) {
  struct Case {
    const char* part;
    uint32_t unlock1, unlock2;
    bool enters;
  };
  const Case cases[] = {
      {"AM29LV800BB", 0x5555, 0x2AAA, true},  {"AM29LV800BB", 0x0555, 0x02AA, true},
      {"AM29LV800BB", 0x0D55, 0x7AAA, true},  {"SST39VF1601", 0x5555, 0x2AAA, true},
      {"SST39VF1601", 0x0555, 0x02AA, false}, {"SST39VF400A", 0x5555, 0x2AAA, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.part) + " " + std::to_string(c.unlock1));
    Rig r(c.part, 16);
    WriteWord(r, c.unlock1, 0xAAAA);
    WriteWord(r, c.unlock2, 0x5555);
    WriteWord(r, c.unlock1, 0x9090);
    EXPECT_EQ(ReadWord(r, 0) == BusPart(r.bus, 0)->makerId, c.enters);
  }
}

}  // namespace

// Unlock bypass: on a part that offers it, 0xAA 0x55 0x20 enters the mode,
// in which 0xA0 and the data program a word and the reset command is not
// enough to leave; 0x90 0x00 leaves it. A part without it takes 0x20 as a
// broken sequence, so a bare 0xA0 and data program nothing.
TEST(UnlockCycle, UnlockBypass) {
  struct Case {
    const char* part;
    bool offers;
  };
  for (const Case& c :
       {Case{"AM29LV800BB", true}, Case{"M29W160EB", true}, Case{"MX29LV800BB", false}, Case{"SST39VF800", false}}) {
    SCOPED_TRACE(c.part);
    Rig r(c.part, 16);
    EXPECT_EQ(BusPart(r.bus, 0)->unlockBypass, c.offers);
    UnlockCycles(r);
    WriteWord(r, 0x5555, 0x2020);
    EXPECT_EQ(ReadWord(r, 0x40), 0xFFFFu);  // array data in the mode
    WriteWord(r, 0x40, 0xA0A0);
    WriteWord(r, 0x40, 0x1234);
    WaitReady(r, 0x40);
    EXPECT_EQ(ReadWord(r, 0x40), c.offers ? 0x1234u : 0xFFFFu);
    WriteWord(r, 0x0123, 0xF0F0);  // not the way out
    WriteWord(r, 0x0123, 0xA0A0);
    WriteWord(r, 0x41, 0x5678);
    WaitReady(r, 0x41);
    EXPECT_EQ(ReadWord(r, 0x41), c.offers ? 0x5678u : 0xFFFFu);
    WriteWord(r, 0x0777, 0x9090);
    WriteWord(r, 0x0777, 0x0000);
    WriteWord(r, 0x0777, 0xA0A0);  // out of the mode: a bare 0xA0 is no command
    WriteWord(r, 0x42, 0x0000);
    WaitReady(r, 0x42);
    EXPECT_EQ(ReadWord(r, 0x42), 0xFFFFu);
    ProgramA(r, 0x43, 0x4321);  // the full sequence works after it
    WaitReady(r, 0x43);
    EXPECT_EQ(ReadWord(r, 0x43), 0x4321u);
  }
}
