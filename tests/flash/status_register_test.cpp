// The status-register family at the bus level: read modes, the status
// register and its sticky error bits, block locks, suspend and resume.
#include <vector>

#include "tests/flash/flash_rig.h"

namespace {

using namespace FlashRig;

constexpr uint32_t SR7 = 0x80, SR6 = 0x40, SR5 = 0x20, SR4 = 0x10, SR2 = 0x04, SR1 = 0x02;

// Bottom-boot 28F800 blocks: eight 8 KiB ones (B1 the second), then 64 KiB ones.
constexpr uint32_t B1 = 0x1000, B8 = 0x8000, B9 = 0x10000;

TEST(StatusRegister, ReadModesFollowTheLastCommand) {
  Rig r("28F800B3B", 16);
  EXPECT_EQ(read_word(r, 5), 0xFFFFu);
  program_i(r, 5, 0x1234);
  EXPECT_EQ(read_word(r, 900), 0u);  // busy: status everywhere
  wait_ready(r);
  EXPECT_EQ(read_word(r, 5), SR7);
  EXPECT_EQ(read_word(r, B9), SR7);
  read_array(r);
  EXPECT_EQ(read_word(r, 5), 0x1234u);
  read_identifier(r);
  EXPECT_EQ(read_word(r, 0), 0x0089u);
  EXPECT_EQ(read_word(r, 1), 0x8893u);
  EXPECT_EQ(read_word(r, B9 + 2), 0u);  // no lock bits on B3 parts
  EXPECT_EQ(read_word(r, 5), 0u);       // other identifier words read 0
  EXPECT_EQ(read_status(r), SR7);
  read_array(r);
  EXPECT_EQ(read_word(r, 5), 0x1234u);
}

TEST(StatusRegister, ProgramAndsWithoutErrorAndTakesEitherCommand) {
  Rig r("28F160B3T", 16);
  program_i(r, 8, 0x0F0F);
  wait_ready(r);
  write_word(r, 8, 0x0010);
  write_word(r, 8, 0x00FF);  // a 1 over a 0 stays 0, no error reported
  EXPECT_EQ(wait_ready(r), 10000u);
  EXPECT_EQ(read_status(r), SR7);
  read_array(r);
  EXPECT_EQ(read_word(r, 8), 0x000Fu);
}

TEST(StatusRegister, LockingPartsStartLocked) {
  for (const char* part : {"28F800C3B", "28F160C3T", "LH28F800BVE", "LH28F800BJE", "LH28F160BJHE"}) {
    SCOPED_TRACE(part);
    Rig r(part, 16);
    const Part& p = *BusPart(r.bus, 0);
    uint32_t sectors = 0;
    for (int i = 0; i < p.regionCount; i++) sectors += p.regions[i].count;
    for (uint32_t s : {0u, 9u, sectors - 1}) EXPECT_EQ(lock_state(r, SectorWord(p, s)), 1u) << s;
    uint32_t a = SectorWord(p, 0), b = SectorWord(p, 1);

    program_i(r, a, 0x0000);
    EXPECT_EQ(read_word(r, a), SR7 | SR4 | SR1);
    block_erase(r, a);
    EXPECT_EQ(read_word(r, a), SR7 | SR5 | SR4 | SR1);
    read_array(r);
    EXPECT_EQ(read_word(r, a), 0xFFFFu);
    EXPECT_EQ(read_status(r), SR7 | SR5 | SR4 | SR1);  // errors stay until cleared
    clear_status(r);
    EXPECT_EQ(read_word(r, a), SR7);

    unlock_block(r, a);
    EXPECT_EQ(lock_state(r, a), 0u);
    EXPECT_EQ(lock_state(r, b), 1u);
    program_i(r, a, 0x00AA);
    wait_ready(r);
    EXPECT_EQ(read_word(r, a), SR7);
    lock(r, a);
    EXPECT_EQ(lock_state(r, a), 1u);

    lock_down(r, b);
    unlock_block(r, b);
    EXPECT_EQ(lock_state(r, b), 3u);
    BusPowerCycle(r.bus, r.now, 0);
    EXPECT_EQ(lock_state(r, a), 1u);
    EXPECT_EQ(lock_state(r, b), 1u);
    unlock_block(r, b);
    EXPECT_EQ(lock_state(r, b), 0u);
    EXPECT_EQ(read_status(r), SR7);
    read_array(r);
    EXPECT_EQ(read_word(r, a), 0x00AAu);
  }
}

// Parts without lock commands take 0x60 as an unknown command: nothing
// changes, and the cycle after it is a command of its own.
TEST(StatusRegister, PartsWithoutLocksIgnoreLockSetup) {
  for (const char* part : {"28F800B3B", "LH28F800BJHE"}) {
    SCOPED_TRACE(part);
    Rig r(part, 16);
    EXPECT_EQ(lock_state(r, B1), 0u);
    lock(r, B1);
    EXPECT_EQ(read_word(r, B1), 0xFFFFu);
    write_word(r, B1, 0x0060);
    write_word(r, B1, 0x0070);
    EXPECT_EQ(read_word(r, B1), SR7);
    program_i(r, B1, 0x1111);
    wait_ready(r);
    EXPECT_EQ(read_word(r, B1), SR7);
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
    if (BusPart(r.bus, 0)->flags & PART_BLOCK_LOCK) unlock_block(r, B1);
    program_i(r, B1, 0x0000);
    wait_ready(r);
    write_word(r, B1, c.setup);
    write_word(r, B1, 0x0055);
    EXPECT_EQ(read_word(r, B1), SR7 | SR5 | SR4);
    EXPECT_EQ(BusNextEventNs(r.bus), 0u);
    program_i(r, B1 + 1, 0x0000);  // works, the error bits stay
    wait_ready(r);
    EXPECT_EQ(read_word(r, B1), SR7 | SR5 | SR4);
    read_array(r);
    EXPECT_EQ(read_word(r, B1), 0x0000u);
    EXPECT_EQ(read_word(r, B1 + 1), 0x0000u);
    EXPECT_EQ(lock_state(r, B1), 0u);
    clear_status(r);
    EXPECT_EQ(read_status(r), SR7);
  }
}

TEST(StatusRegister, EraseTimesFollowBlockSize) {
  Rig r("28F800C3B", 16);
  for (uint32_t w : {B1, B9}) {
    unlock_block(r, w);
    block_erase(r, w);
    uint64_t took = wait_ready(r);
    if (w == B1) {
      EXPECT_GE(took, 200000000u);  // 8 KiB: a few hundred ms
      EXPECT_LE(took, 500000000u);
    } else {
      EXPECT_GE(took, 700000000u);  // 64 KiB: about 1 s
      EXPECT_LE(took, 1100000000u);
    }
    EXPECT_EQ(read_word(r, w), SR7);
  }
}

TEST(StatusRegister, EraseSuspendAndResume) {
  Rig r("28F800B3B", 16);
  std::vector<uint8_t> zeros(BusSize(r.bus), 0);
  std::fill(zeros.begin() + 2 * B9, zeros.begin() + 2 * B9 + 64, 0xFF);
  BusLoad(r.bus, zeros);
  block_erase(r, B8);
  advance(r, 300000000);
  suspend(r);
  EXPECT_EQ(read_word(r, B8), 0u);  // still busy until the suspend takes effect
  advance(r, 20000);
  EXPECT_EQ(read_word(r, B8), SR7 | SR6);
  EXPECT_EQ(BusNextEventNs(r.bus), 0u);
  read_array(r);
  EXPECT_EQ(read_word(r, B9), 0xFFFFu);
  program_i(r, B9, 0x0042);  // other blocks program during the suspend
  EXPECT_EQ(read_word(r, B9) & SR7, 0u);
  wait_ready(r);
  EXPECT_EQ(read_word(r, B9), SR7 | SR6);
  program_i(r, B8 + 4, 0x0000);  // not inside the suspended block
  EXPECT_EQ(read_word(r, B8), SR7 | SR6 | SR4);
  clear_status(r);
  read_array(r);
  EXPECT_EQ(read_word(r, B9), 0x0042u);
  resume_i(r);
  EXPECT_EQ(read_word(r, B8) & (SR7 | SR6), 0u);
  uint64_t rest = wait_ready(r);
  EXPECT_GE(rest, 600000000u);
  EXPECT_LE(rest, 800000000u);
  EXPECT_EQ(read_word(r, B8), SR7);
  read_array(r);
  EXPECT_EQ(read_word(r, B8 + 4), 0xFFFFu);
  EXPECT_EQ(read_word(r, B9 - 1), 0xFFFFu);
  EXPECT_EQ(read_word(r, B9 + 1), 0xFFFFu);
  EXPECT_EQ(read_word(r, B8 - 1), 0x0000u);
}

TEST(StatusRegister, ProgramSuspendAndResume) {
  Rig r("28F800B3B", 16);
  program_i(r, 40, 0x0F0F);
  suspend(r);
  advance(r, 5000);
  EXPECT_EQ(read_word(r, 40), SR7 | SR2);
  read_array(r);
  EXPECT_EQ(read_word(r, 40), 0xFFFFu);
  resume_i(r);
  EXPECT_EQ(read_word(r, 40), 0u);
  EXPECT_EQ(wait_ready(r), 5000u);
  read_array(r);
  EXPECT_EQ(read_word(r, 40), 0x0F0Fu);
}

// On a 32-bit bus each device keeps its own locks and status: one can fail
// while the other programs.
TEST(StatusRegister, TwoDevicesKeepTheirOwnLocks) {
  Rig r("28F800C3B", 32);
  BusWrite(r.bus, 4 * B1 + 2, 2, 0x0060, r.now);  // device 1 only
  BusWrite(r.bus, 4 * B1 + 2, 2, 0x00D0, r.now);
  EXPECT_EQ(lock_state(r, B1), 0x00000001u);
  program_i(r, B1, 0x1234);
  wait_ready(r);
  EXPECT_EQ(read_word(r, B1), ((SR7) << 16) | SR7 | SR4 | SR1);
  read_array(r);
  EXPECT_EQ(read_word(r, B1), 0x1234FFFFu);
}

}  // namespace
