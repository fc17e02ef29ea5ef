// Guards: a program that touches unmapped memory, runs an ARMv5
// instruction, writes into its own code or writes flash commands from
// anywhere but code it copied into RAM stops the chip with a report.
#include "tests/sim/sim_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

}  // namespace

TEST_F(SimChip, EachGuardStopsTheChipWithItsReport) {
  struct Case {
    char selector;
    const char* what;
    uint32_t address;  // 0xFFFFFFFF: the instruction's own address
  };
  const Case cases[] = {
      {'u', "unmapped read", 0x30000000},
      {'i', "invalid instruction", 0xFFFFFFFF},
      {'w', "write into running code", 0x00000000},
      {'f', "flash command from outside the RAM code area", 0x40000000},
      {'x', "read of an undecoded register", 0x80010008},
  };
  const uint32_t imageSize = uint32_t(TestProgram("sim_guard").size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    Boot({});
    Upload("sim_guard");
    Send({uint8_t(c.selector)});
    ASSERT_TRUE(WaitHalted());
    ChipSim::GuardReport g = ChipSim::Guard(chip.get());
    EXPECT_TRUE(g.hit);
    EXPECT_EQ(g.what, c.what);
    EXPECT_LT(g.pc, imageSize);
    EXPECT_EQ(g.address, c.address == 0xFFFFFFFF ? g.pc : c.address);
    EXPECT_TRUE(Receive(1, 100).empty());
    TearDown();
  }
}

TEST_F(SimChip, FlashCommandsFromCodeCopiedIntoRamPass) {
  Boot({});
  Upload("sim_guard");
  Send({'r'});
  EXPECT_EQ(Receive(1), Bytes{'K'});
  EXPECT_FALSE(ChipSim::Guard(chip.get()).hit);
}

TEST_F(SimChip, AMovedProgramIsGuardedInItsCopy) {
  Boot({});
  Upload("sim_guard");
  Send({'m'});
  ASSERT_EQ(Receive(1), Bytes{'M'});
  Send({'o'});  // the original at 0 is free once the copy runs
  ASSERT_EQ(Receive(1), Bytes{'K'});
  Send({'w'});
  ASSERT_TRUE(WaitHalted());
  ChipSim::GuardReport g = ChipSim::Guard(chip.get());
  EXPECT_EQ(g.what, "write into running code");
  EXPECT_EQ(g.address, 0x4000u);
  EXPECT_GE(g.pc, 0x4000u);
}
