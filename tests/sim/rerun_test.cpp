// Every reset of the chip (a power loss, the mode line, the end of a
// connection) leaves it in its boot ROM with nothing running: a host that
// then connects again, after sending its end-of-connection frame to a chip
// that no longer answers, reaches the real loader and agent as on a fresh
// chip, and no guard mistakes the new programs for the old ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/flash_commands.h"
#include "link/target_connection.h"
#include "platform/platform.h"
#include "sim/chip_sim.h"
#include "tests/support/emulated_chip.h"
#include "tests/support/scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The host's waits run at this fraction of their length.
constexpr double TIME_SCALE = 1.0;
constexpr uint32_t CHUNK = 4096;
constexpr uint32_t CHUNKS = 8;

enum Reset { NONE, POWER_AFTER_BYTES, POWER_IN_PROGRAM, MODE_LINE };

struct RerunCase {
  const char* name;
  Reset reset;
  uint32_t powerLosses;  // seen once both connections are over
  uint8_t chipId = 0x30;
};

const RerunCase CASES[] = {
    {"EndOfConnection", NONE, 0},
    // The agent's end starts the family's watchdog, whose reset brings the
    // boot ROM back.
    {"EndOfConnectionOnFamily23", NONE, 0, 0x23},
    {"PowerLostAfterBytes", POWER_AFTER_BYTES, 1},
    {"PowerLostWhileProgramming", POWER_IN_PROGRAM, 1},
    {"ModeLineReset", MODE_LINE, 0},
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string TraceTail(const std::string& path) {
  std::string text = ReadText(path);
  return text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
}

uint32_t Identify() {
  char name[FLASH_TEXT_CAPACITY], maker[FLASH_TEXT_CAPACITY];
  FlashRegion regions[FLASH_REGION_CAPACITY];
  FlashInfo info = {name, maker, 0, 0, 0, regions, 0, 0, 0};
  uint32_t interleave = 0;
  return FlashIdentify(0, 0, &interleave, &info);
}

// Programs the chunks in order until one fails; with the mode line row the
// chip is reset into its boot ROM after the second.
uint32_t ProgramChunks(ChipSim::Chip* chip, const Bytes& image, Reset reset) {
  for (uint32_t i = 0; i < CHUNKS; i++) {
    if (reset == MODE_LINE && i == 2) ChipSim::SetModeLine(chip, true);
    uint32_t result = FlashProgram(i * CHUNK, image.data() + i * CHUNK, CHUNK);
    if (result != 0) return result;
  }
  return 0;
}

class AfterAReset : public ::testing::TestWithParam<RerunCase> {
 protected:
  void SetUp() override { Platform::SetTimeScale(TIME_SCALE); }
  void TearDown() override {
    if (TargetConnection::Current.openFlag) TargetConnection::Close();
  }
  TestSupport::ScratchDir scratch_{"rerun"};
};

TEST_P(AfterAReset, TheNextConnectionReachesTheAgentAgain) {
  const RerunCase& c = GetParam();
  ChipSim::Options options;
  options.traceFile = scratch_.File("rerun.trace");
  options.chipId = c.chipId;
  // Past the loader and the agent's upload: inside the program requests.
  if (c.reset == POWER_AFTER_BYTES) options.faults.powerLossAfter = 30000;
  if (c.reset == POWER_IN_PROGRAM) {
    options.faults.powerLossPhase = "program";
    options.faults.powerLossSpanNs = 20000000;
  }
  TestSupport::EmulatedChip chip(options);
  ASSERT_TRUE(chip);
  Bytes image(CHUNK * CHUNKS);
  for (size_t i = 0; i < image.size(); i++) image[i] = uint8_t(i * 7 + (i >> 8));

  ASSERT_EQ(TargetConnection::Open(chip.Port().c_str(), 115200), 0u);
  ASSERT_EQ(Identify(), 0u);
  uint32_t first = ProgramChunks(chip.get(), image, c.reset);
  EXPECT_EQ(first == 0, c.reset == NONE) << "first pass result " << first;
  TargetConnection::Close();  // unanswered when the chip was reset
  // The next run starts once the chip is back in its boot ROM, as a user's
  // next run would: a pseudo-terminal carries no line speed with its bytes,
  // so bytes of the next run's boot speed must not overtake the last
  // acknowledgement of this one on its way to the chip.
  for (int i = 0; i < 1000 && !ChipSim::InBootRom(chip.get()); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(ChipSim::InBootRom(chip.get()));

  TargetConnection::Current = {};
  ASSERT_EQ(TargetConnection::Open(chip.Port().c_str(), 115200), 0u) << TraceTail(options.traceFile);
  ASSERT_EQ(Identify(), 0u);
  // Programming the same bytes again only completes what a cut-off pass left.
  EXPECT_EQ(ProgramChunks(chip.get(), image, NONE), 0u) << TraceTail(options.traceFile);
  EXPECT_EQ(TargetConnection::Close(), 0u);
  Bytes flash = ChipSim::FlashContent(chip.get());
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "the flash does not hold the image";

  ChipSim::GuardReport guard = ChipSim::Guard(chip.get());
  EXPECT_FALSE(guard.hit) << ChipSim::FormatGuard(guard);
  EXPECT_EQ(ChipSim::PowerLosses(chip.get()), c.powerLosses);
  ChipSim::Stop(chip.get());
  // The trace decodes the second connection as it decoded the first: no
  // answer is taken for a frame the boot ROM ignored.
  std::string trace = ReadText(options.traceFile);
  EXPECT_EQ(trace.find("where an acknowledgement was due"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("[checksum BAD]"), std::string::npos) << trace;
  if (c.chipId == 0x23) {
    EXPECT_NE(trace.find("watchdog reset into the boot ROM"), std::string::npos) << trace;
  }
}

INSTANTIATE_TEST_SUITE_P(Resets, AfterAReset, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<RerunCase>& info) { return std::string(info.param.name); });

}  // namespace
