// The status-register family at the bus level: read modes, the status
// register and its sticky error bits, block locks, suspend and resume.
#include <vector>

#include "tests/sim/flash/flash_fixture.h"

namespace {

using namespace FlashRig;

constexpr uint32_t SR7 = 0x80, SR6 = 0x40, SR5 = 0x20, SR4 = 0x10, SR2 = 0x04, SR1 = 0x02;

// Bottom-boot 28F800 blocks: eight 8 KiB ones (B1 the second), then 64 KiB ones.
constexpr uint32_t B1 = 0x1000, B8 = 0x8000, B9 = 0x10000;

TEST(StatusRegister, ReadModesFollowTheLastCommand) {
  Rig r("28F800B3B", 16);
  EXPECT_EQ(ReadWord(r, 5), 0xFFFFu);
  ProgramI(r, 5, 0x1234);
  EXPECT_EQ(ReadWord(r, 900), 0u);  // busy: status everywhere
  WaitReady(r);
  EXPECT_EQ(ReadWord(r, 5), SR7);
  EXPECT_EQ(ReadWord(r, B9), SR7);
  ReadArray(r);
  EXPECT_EQ(ReadWord(r, 5), 0x1234u);
  ReadIdentifier(r);
  EXPECT_EQ(ReadWord(r, 0), 0x0089u);
  EXPECT_EQ(ReadWord(r, 1), 0x8893u);
  EXPECT_EQ(ReadWord(r, B9 + 2), 0u);  // no lock bits on B3 parts
  EXPECT_EQ(ReadWord(r, 5), 0u);       // other identifier words read 0
  EXPECT_EQ(ReadStatus(r), SR7);
  ReadArray(r);
  EXPECT_EQ(ReadWord(r, 5), 0x1234u);
}

TEST(StatusRegister, ProgramAndsWithoutErrorAndTakesEitherCommand) {
  Rig r("28F160B3T", 16);
  ProgramI(r, 8, 0x0F0F);
  WaitReady(r);
  WriteWord(r, 8, 0x0010);
  WriteWord(r, 8, 0x00FF);  // a 1 over a 0 stays 0, no error reported
  EXPECT_EQ(WaitReady(r), 10000u);
  EXPECT_EQ(ReadStatus(r), SR7);
  ReadArray(r);
  EXPECT_EQ(ReadWord(r, 8), 0x000Fu);
}

TEST(StatusRegister, LockingPartsStartLocked) {
  for (const char* part : {"28F800C3B", "28F160C3T", "LH28F800BVE", "LH28F800BJE", "LH28F160BJHE"}) {
    SCOPED_TRACE(part);
    Rig r(part, 16);
    const Part& p = *BusPart(r.bus, 0);
    uint32_t sectors = 0;
    for (int i = 0; i < p.regionCount; i++) sectors += p.regions[i].count;
    for (uint32_t s : {0u, 9u, sectors - 1}) EXPECT_EQ(LockState(r, SectorWord(p, s)), 1u) << s;
    uint32_t a = SectorWord(p, 0), b = SectorWord(p, 1);

    ProgramI(r, a, 0x0000);
    EXPECT_EQ(ReadWord(r, a), SR7 | SR4 | SR1);
    BlockErase(r, a);
    EXPECT_EQ(ReadWord(r, a), SR7 | SR5 | SR4 | SR1);
    ReadArray(r);
    EXPECT_EQ(ReadWord(r, a), 0xFFFFu);
    EXPECT_EQ(ReadStatus(r), SR7 | SR5 | SR4 | SR1);  // errors stay until cleared
    ClearStatus(r);
    EXPECT_EQ(ReadWord(r, a), SR7);

    UnlockBlock(r, a);
    EXPECT_EQ(LockState(r, a), 0u);
    EXPECT_EQ(LockState(r, b), 1u);
    ProgramI(r, a, 0x00AA);
    WaitReady(r);
    EXPECT_EQ(ReadWord(r, a), SR7);
    Lock(r, a);
    EXPECT_EQ(LockState(r, a), 1u);

    LockDown(r, b);
    UnlockBlock(r, b);
    EXPECT_EQ(LockState(r, b), 3u);
    BusPowerCycle(r.bus, r.now, 0);
    EXPECT_EQ(LockState(r, a), 1u);
    EXPECT_EQ(LockState(r, b), 1u);
    UnlockBlock(r, b);
    EXPECT_EQ(LockState(r, b), 0u);
    EXPECT_EQ(ReadStatus(r), SR7);
    ReadArray(r);
    EXPECT_EQ(ReadWord(r, a), 0x00AAu);
  }
}

// Parts without lock commands take 0x60 as an unknown command: nothing
// changes, and the cycle after it is a command of its own.
TEST(StatusRegister, PartsWithoutLocksIgnoreLockSetup) {
  for (const char* part : {"28F800B3B", "LH28F800BJHE"}) {
    SCOPED_TRACE(part);
    Rig r(part, 16);
    EXPECT_EQ(LockState(r, B1), 0u);
    Lock(r, B1);
    EXPECT_EQ(ReadWord(r, B1), 0xFFFFu);
    WriteWord(r, B1, 0x0060);
    WriteWord(r, B1, 0x0070);
    EXPECT_EQ(ReadWord(r, B1), SR7);
    ProgramI(r, B1, 0x1111);
    WaitReady(r);
    EXPECT_EQ(ReadWord(r, B1), SR7);
  }
}

TEST(StatusRegister, InvalidSecondCycleIsASequenceError) {
  struct Case {
    const char* part;
    uint16_t setup;
  };
  for (const Case& c : {Case{"28F800B3B", 0x20}, Case{"28F800C3B", 0x20}, Case{"28F800C3B", 0x60}}) {
    SCOPED_TRACE(std::string(c.part) + " " + std::to_string(c.setup));
    Rig r(c.part, 16);
    if (BusPart(r.bus, 0)->flags & PART_BLOCK_LOCK) UnlockBlock(r, B1);
    ProgramI(r, B1, 0x0000);
    WaitReady(r);
    WriteWord(r, B1, c.setup);
    WriteWord(r, B1, 0x0055);
    EXPECT_EQ(ReadWord(r, B1), SR7 | SR5 | SR4);
    EXPECT_EQ(BusNextEventNs(r.bus), 0u);
    ProgramI(r, B1 + 1, 0x0000);  // works, the error bits stay
    WaitReady(r);
    EXPECT_EQ(ReadWord(r, B1), SR7 | SR5 | SR4);
    ReadArray(r);
    EXPECT_EQ(ReadWord(r, B1), 0x0000u);
    EXPECT_EQ(ReadWord(r, B1 + 1), 0x0000u);
    EXPECT_EQ(LockState(r, B1), 0u);
    ClearStatus(r);
    EXPECT_EQ(ReadStatus(r), SR7);
  }
}

TEST(StatusRegister, EraseTimesFollowBlockSize) {
  Rig r("28F800C3B", 16);
  for (uint32_t w : {B1, B9}) {
    UnlockBlock(r, w);
    BlockErase(r, w);
    uint64_t took = WaitReady(r);
    if (w == B1) {
      EXPECT_GE(took, 200000000u);  // 8 KiB: a few hundred ms
      EXPECT_LE(took, 500000000u);
    } else {
      EXPECT_GE(took, 700000000u);  // 64 KiB: about 1 s
      EXPECT_LE(took, 1100000000u);
    }
    EXPECT_EQ(ReadWord(r, w), SR7);
  }
}

TEST(StatusRegister, EraseSuspendAndResume) {
  Rig r("28F800B3B", 16);
  std::vector<uint8_t> zeros(BusSize(r.bus), 0);
  std::fill(zeros.begin() + 2 * B9, zeros.begin() + 2 * B9 + 64, 0xFF);
  BusLoad(r.bus, zeros);
  BlockErase(r, B8);
  Advance(r, 300000000);
  Suspend(r);
  EXPECT_EQ(ReadWord(r, B8), 0u);  // still busy until the suspend takes effect
  Advance(r, 20000);
  EXPECT_EQ(ReadWord(r, B8), SR7 | SR6);
  EXPECT_EQ(BusNextEventNs(r.bus), 0u);
  ReadArray(r);
  EXPECT_EQ(ReadWord(r, B9), 0xFFFFu);
  ProgramI(r, B9, 0x0042);  // other blocks program during the suspend
  EXPECT_EQ(ReadWord(r, B9) & SR7, 0u);
  WaitReady(r);
  EXPECT_EQ(ReadWord(r, B9), SR7 | SR6);
  ProgramI(r, B8 + 4, 0x0000);  // not inside the suspended block
  EXPECT_EQ(ReadWord(r, B8), SR7 | SR6 | SR4);
  ClearStatus(r);
  ReadArray(r);
  EXPECT_EQ(ReadWord(r, B9), 0x0042u);
  ResumeI(r);
  EXPECT_EQ(ReadWord(r, B8) & (SR7 | SR6), 0u);
  uint64_t rest = WaitReady(r);
  EXPECT_GE(rest, 600000000u);
  EXPECT_LE(rest, 800000000u);
  EXPECT_EQ(ReadWord(r, B8), SR7);
  ReadArray(r);
  EXPECT_EQ(ReadWord(r, B8 + 4), 0xFFFFu);
  EXPECT_EQ(ReadWord(r, B9 - 1), 0xFFFFu);
  EXPECT_EQ(ReadWord(r, B9 + 1), 0xFFFFu);
  EXPECT_EQ(ReadWord(r, B8 - 1), 0x0000u);
}

TEST(StatusRegister, ProgramSuspendAndResume) {
  Rig r("28F800B3B", 16);
  ProgramI(r, 40, 0x0F0F);
  Suspend(r);
  Advance(r, 5000);
  EXPECT_EQ(ReadWord(r, 40), SR7 | SR2);
  ReadArray(r);
  EXPECT_EQ(ReadWord(r, 40), 0xFFFFu);
  ResumeI(r);
  EXPECT_EQ(ReadWord(r, 40), 0u);
  EXPECT_EQ(WaitReady(r), 5000u);
  ReadArray(r);
  EXPECT_EQ(ReadWord(r, 40), 0x0F0Fu);
}

// On a 32-bit bus each device keeps its own locks and status: one can fail
// while the other programs.
TEST(StatusRegister, TwoDevicesKeepTheirOwnLocks) {
  Rig r("28F800C3B", 32);
  BusWrite(r.bus, 4 * B1 + 2, 2, 0x0060, r.now);  // device 1 only
  BusWrite(r.bus, 4 * B1 + 2, 2, 0x00D0, r.now);
  EXPECT_EQ(LockState(r, B1), 0x00000001u);
  ProgramI(r, B1, 0x1234);
  WaitReady(r);
  EXPECT_EQ(ReadWord(r, B1), ((SR7) << 16) | SR7 | SR4 | SR1);
  ReadArray(r);
  EXPECT_EQ(ReadWord(r, B1), 0x1234FFFFu);
}

}  // namespace
