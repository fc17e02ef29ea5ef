// The processor's cycle counts: instructions and short sequences against
// the ARM7TDMI's published timings (S, N and I cycles), the block cache,
// and the emulated chip's clock as timed loops see it.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/cycle_model.h"
#include "tests/sim/sim_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct One {
  const char* text;
  uint32_t word;  // ARM word or Thumb halfword
  uint32_t s, n, i;
};

// Multiplies are charged for the slowest multiplier operand (m = 4).
const One ARM_CASES[] = {
    {"mov r0, #1", 0xE3A00001, 1, 0, 0},
    {"add r0, r1, r2, lsl r3", 0xE0810312, 1, 0, 1},
    {"cmp r1, r2", 0xE1510002, 1, 0, 0},
    {"mov pc, lr", 0xE1A0F00E, 2, 1, 0},
    {"ldr r0, [r1]", 0xE5910000, 1, 1, 1},
    {"str r0, [r1]", 0xE5810000, 0, 2, 0},
    {"ldrh r0, [r1]", 0xE1D100B0, 1, 1, 1},
    {"strh r0, [r1]", 0xE1C100B0, 0, 2, 0},
    {"ldrsb r0, [r1]", 0xE1D100D0, 1, 1, 1},
    {"ldr pc, [sp], #4", 0xE49DF004, 2, 2, 1},
    {"ldm r0, {r1-r4}", 0xE890001E, 4, 1, 1},
    {"pop {r4, pc}", 0xE8BD8010, 3, 2, 1},
    {"push {r4-r7, lr}", 0xE92D40F0, 4, 2, 0},
    {"mul r0, r1, r2", 0xE0000291, 1, 0, 4},
    {"mla r0, r1, r2, r3", 0xE0203291, 1, 0, 5},
    {"umull r0, r1, r2, r3", 0xE0810392, 1, 0, 5},
    {"umlal r0, r1, r2, r3", 0xE0A10392, 1, 0, 6},
    {"swp r0, r1, [r2]", 0xE1020091, 1, 2, 1},
    {"b .", 0xEAFFFFFE, 2, 1, 0},
    {"bl .", 0xEBFFFFFE, 2, 1, 0},
    {"bx lr", 0xE12FFF1E, 2, 1, 0},
    {"swi 0", 0xEF000000, 2, 1, 0},
    {"mrs r0, cpsr", 0xE10F0000, 1, 0, 0},
    {"msr cpsr_c, r0", 0xE121F000, 1, 0, 0},
    {"cdp (no coprocessor)", 0xEE000000, 2, 1, 1},
};

const One THUMB_CASES[] = {
    {"movs r0, #1", 0x2001, 1, 0, 0},
    {"adds r0, r0, r1", 0x1840, 1, 0, 0},
    {"lsls r0, r1", 0x4088, 1, 0, 1},
    {"muls r0, r1", 0x4348, 1, 0, 4},
    {"cmp r0, r8", 0x4540, 1, 0, 0},
    {"mov pc, lr", 0x46F7, 2, 1, 0},
    {"bx lr", 0x4770, 2, 1, 0},
    {"ldr r0, [pc, #4]", 0x4801, 1, 1, 1},
    {"str r0, [r1, #4]", 0x6048, 0, 2, 0},
    {"ldrh r0, [r1, r2]", 0x5A88, 1, 1, 1},
    {"strh r0, [r1, r2]", 0x5288, 0, 2, 0},
    {"ldr r0, [sp, #4]", 0x9801, 1, 1, 1},
    {"add sp, #8", 0xB002, 1, 0, 0},
    {"push {r4-r7, lr}", 0xB5F0, 4, 2, 0},
    {"pop {r4, pc}", 0xBD10, 3, 2, 1},
    {"ldmia r0!, {r1, r2}", 0xC806, 2, 1, 1},
    {"stmia r0!, {r1, r2}", 0xC006, 1, 2, 0},
    {"b .", 0xE7FE, 2, 1, 0},
    {"bl (first half)", 0xF7FF, 1, 0, 0},
    {"bl (second half)", 0xFFFE, 2, 1, 0},
    {"svc 1", 0xDF01, 2, 1, 0},
};

TEST(CycleModel, ArmInstructionsTakeTheirPublishedCycles) {
  for (const One& c : ARM_CASES) {
    CycleModel::Cycles got = CycleModel::Arm(c.word);
    EXPECT_EQ(got.s, c.s) << c.text;
    EXPECT_EQ(got.n, c.n) << c.text;
    EXPECT_EQ(got.i, c.i) << c.text;
  }
}

TEST(CycleModel, ThumbInstructionsTakeTheirPublishedCycles) {
  for (const One& c : THUMB_CASES) {
    CycleModel::Cycles got = CycleModel::Thumb(uint16_t(c.word));
    EXPECT_EQ(got.s, c.s) << c.text;
    EXPECT_EQ(got.n, c.n) << c.text;
    EXPECT_EQ(got.i, c.i) << c.text;
  }
}

struct Sequence {
  const char* text;
  bool thumb;
  std::vector<uint32_t> code;
  uint32_t clocks;      // with a conditional last instruction not taken
  uint32_t takenExtra;  // what taking it adds
};

Bytes Encode(const Sequence& s) {
  Bytes out;
  for (uint32_t w : s.code)
    for (int b = 0; b < (s.thumb ? 2 : 4); b++) out.push_back(uint8_t(w >> (8 * b)));
  return out;
}

const Sequence SEQUENCES[] = {
    // The count-down loop of the chip programs' delay: 4 clocks a round.
    {"subs r0, r0, #1; bne", false, {0xE2500001, 0x1AFFFFFD}, 2, 2},
    {"cmp r0, #0; bxeq lr", false, {0xE3500000, 0x012FFF1E}, 2, 2},
    // A jump table: a conditional data operation writing the PC.
    {"cmp r1, r2; addeq pc, pc, r0, lsl #2", false, {0xE1510002, 0x008FF100}, 2, 2},
    // A conditional instruction inside a block is charged as executed.
    {"ldr; strh; ldreq; b", false, {0xE5910000, 0xE1C100B0, 0x05910000, 0xEAFFFFFE}, 3 + 2 + 3 + 3, 0},
    {"push; bl", false, {0xE92D40F0, 0xEBFFFFFE}, 6 + 3, 0},
    {"subs r0, #1; bne", true, {0x3801, 0xD1FD}, 2, 2},
    {"bl (both halves)", true, {0xF7FF, 0xFFFE}, 4, 0},
    {"ldr; lsls; str; beq", true, {0x4801, 0x4088, 0x6048, 0xD0FE}, 3 + 2 + 2 + 1, 2},
    {"svc is not a conditional branch", true, {0x2001, 0xDF01}, 1 + 3, 0},
};

TEST(CycleModel, BlocksSumTheirInstructionsAndKeepATakenExitApart) {
  for (const Sequence& s : SEQUENCES) {
    Bytes code = Encode(s);
    CycleModel::BlockCost got = CycleModel::Block(code.data(), uint32_t(code.size()), s.thumb);
    EXPECT_EQ(got.clocks, s.clocks) << s.text;
    EXPECT_EQ(got.takenExtra, s.takenExtra) << s.text;
    EXPECT_EQ(got.conditionalExit, s.takenExtra != 0) << s.text;
  }
}

TEST(CycleModel, TheCacheDecodesAgainOnlyAfterAWriteOverTheBlock) {
  CycleModel::Cache cache;
  CycleModel::CacheInit(cache, 0x1000);
  Bytes ram(0x1000, 0);
  const uint32_t mov = 0xE3A00001, load = 0xE5910000;
  for (uint32_t a = 0x100; a < 0x110; a += 4) memcpy(&ram[a], &mov, 4);
  EXPECT_EQ(CycleModel::CacheLookup(cache, ram.data(), 0x100, 16, false).clocks, 4u);
  // Changed behind the cache's back: the cached figure stays (this is what
  // the cache saves); noted writes elsewhere change nothing.
  memcpy(&ram[0x104], &load, 4);
  CycleModel::CacheNoteWrite(cache, 0x800, 4);
  EXPECT_EQ(CycleModel::CacheLookup(cache, ram.data(), 0x100, 16, false).clocks, 4u);
  // A noted write over the block's line: decoded again.
  CycleModel::CacheNoteWrite(cache, 0x104, 4);
  EXPECT_EQ(CycleModel::CacheLookup(cache, ram.data(), 0x100, 16, false).clocks, 6u);
  memcpy(&ram[0x104], &mov, 4);
  CycleModel::CacheClear(cache);
  EXPECT_EQ(CycleModel::CacheLookup(cache, ram.data(), 0x100, 16, false).clocks, 4u);
}

// Runs k x 4096 rounds of a loop of the cycles program; the chip's virtual
// time it took, line bytes included.
class TimedLoops : public SimChip {
 protected:
  uint64_t Run(char loop, uint8_t k) {
    uint64_t before = ChipSim::VirtualTimeNs(chip.get());
    Send({uint8_t(loop), k});
    EXPECT_EQ(Receive(1, 5000), Bytes{'D'}) << loop;
    return ChipSim::VirtualTimeNs(chip.get()) - before;
  }
  // Clocks of one round: two runs that differ only in their round count.
  double ClocksPerRound(char loop) {
    uint64_t one = Run(loop, 1), three = Run(loop, 3);
    double ns = double(three - one) / (2 * 4096);
    return ns * 1e-9 * ChipSim::CpuClockHz(chip.get());
  }
};

TEST_F(TimedLoops, RoundsTakeTheCoreCyclesAndTheWindowsWaitStates) {
  ChipSim::Options options;
  options.csWaitStates = 2;
  Boot(options);
  Upload("sim_cycles");
  Run('a', 1);  // the boot upload is on the line until the first answer
  struct Case {
    char loop;
    double clocks;
  };
  // ldrh from the window: 1S+1N+1I with two wait states on its bus cycle.
  const Case cases[] = {{'a', 4}, {'t', 4}, {'l', 7}, {'f', 7 + 2}};
  for (const Case& c : cases) EXPECT_NEAR(ClocksPerRound(c.loop), c.clocks, 0.01) << c.loop;
}

}  // namespace
