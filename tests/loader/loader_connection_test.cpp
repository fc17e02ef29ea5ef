// The application's connection open driving the real loader on the
// emulated chip: boot upload, clock stage, speed switch and the upload of a
// stand-in agent that announces itself as the flash agent does.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link/carried_images.h"
#include "link/target_connection.h"
#include "platform/platform.h"
#include "sim/chip_sim.h"
#include "tests/support/emulated_chip.h"

namespace {

// Platform waits and read time-outs run at this fraction of their length.
constexpr double TIME_SCALE = 0.1;

struct OpenCase {
  uint8_t family;
  int variant;
  std::vector<uint8_t> synthesizer;  // what the clock stage sends
  uint32_t divisor;
};

class LoaderConnectionTest : public ::testing::TestWithParam<OpenCase> {
 protected:
  void SetUp() override { Platform::SetTimeScale(TIME_SCALE); }
  TestSupport::EmulatedChip chip_;
};

TEST_P(LoaderConnectionTest, OpenReachesTheProgramStartedByTheLoader) {
  const OpenCase& c = GetParam();
  ChipSim::Options options;
  options.chipId = c.family;
  options.variant = c.variant;
  options.refClockHz = 26000000;
  ASSERT_TRUE(chip_.Create(options));

  ASSERT_EQ(TargetConnection::Open(chip_.Port().c_str(), 115200), 0u);
  EXPECT_EQ(ChipSim::SynthesizerMessage(chip_.get()), c.synthesizer);
  uint32_t baud = ChipSim::UartBaud(chip_.get());
  EXPECT_EQ(baud, 49107000 / c.divisor);

  uint32_t length = CarriedImageLength(FlashAgent);
  std::vector<uint8_t> ram(length);
  ASSERT_TRUE(ChipSim::ReadMemory(chip_.get(), 0, ram.data(), length));
  EXPECT_EQ(ram, std::vector<uint8_t>(FlashAgent.bytes, FlashAgent.bytes + length));
  EXPECT_EQ(TargetConnection::Close(), 0u);
  ChipSim::GuardReport guard = ChipSim::Guard(chip_.get());
  EXPECT_FALSE(guard.hit) << guard.what;
}

INSTANTIATE_TEST_SUITE_P(Chips, LoaderConnectionTest,
                         ::testing::Values(
                             // family variant synthesizer message (26 MHz reference clock)        divisor
                             OpenCase{0x30, 0, {0x0E, 0x0F, 0x70, 0x67, 0x23, 0x27, 0xDD}, 428},
                             OpenCase{0x30, 1, {0x03, 0xCF, 0x10, 0x38, 0x01, 0x10, 0x27, 0xA0}, 428},
                             OpenCase{0x23, 0, {}, 432}),
                         [](const ::testing::TestParamInfo<OpenCase>& info) {
                           char name[32];
                           snprintf(name, sizeof name, "Family%02XVariant%d", info.param.family, info.param.variant);
                           return std::string(name);
                         });

}  // namespace
