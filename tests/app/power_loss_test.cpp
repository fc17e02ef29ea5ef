// Reliability: the power is lost at seeded instants across the erase, the
// programming and the checksum of a whole update; the next run of the
// program on the same flash (same emulated chip, never restarted) must
// succeed and leave the image in the flash, every time. A cut-off erase
// leaves its sector random and a cut-off word program some of its bits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/chip_sim.h"
#include "tests/app/app_fixture.h"
#include "tests/support/emulated_chip.h"

namespace {

constexpr uint32_t IMAGE_BYTES = 16 * 1024;
constexpr uint32_t ERASE_LIMIT = 0x80000;
constexpr int INSTANTS_PER_CASE = 3;
// Short fixed waits (each case runs seven updates), the line's time-outs as
// the emulated chip needs them.
const TimeScales TIME_SCALE = OnTheEmulatedChip("0.3");
const char* const PHASES[] = {"erase", "program", "checksum"};

struct Case {
  int phase;           // index into PHASES
  bool whileBusy;      // instants only while a flash operation is under way
  uint64_t firstSeed;  // seeds firstSeed .. firstSeed + INSTANTS_PER_CASE - 1
};

// A chip in normal running whose flash holds old content (zeros), so that
// the update erases before it programs.
struct Rig {
  Handheld hh;
  Bytes image = TestImage(IMAGE_BYTES);
  ChipSim::Options options;
  TestSupport::EmulatedChip chip;

  explicit Rig(const ChipSim::Faults& faults) {
    WriteFile(hh.Firmware(), SRecords(image));
    options.startInUpdateMode = false;
    options.modeSocket = hh.root + "/gps.mode";
    options.flashFile = hh.root + "/flash.bin";
    options.traceFile = hh.root + "/trace.txt";
    options.faults = faults;
    WriteFile(options.flashFile, std::string(1024 * 1024, '\0'));
    chip.Create(options);
  }
  // The end of the protocol trace, to show with a failure.
  std::string TraceTail() const {
    std::string text = ReadFile(options.traceFile);
    size_t at = text.size();
    for (int lines = 0; lines < 40 && at > 0; lines++) at = text.rfind('\n', at - 1);
    return "trace:\n" + text.substr(at == std::string::npos ? 0 : at);
  }
  RunResult Update() {
    return RunProgram(hh, {"--root", hh.root, "--port", chip.Port(), "--gps-control", GPS_CHIP_SIM_CONTROL, "--yes"},
                      TIME_SCALE, false, {"GPS_CHIP_SIM_MODE_SOCKET=" + options.modeSocket});
  }
};

// The phase's length (or its flash-busy time) in an update without faults.
uint64_t PhaseLengthNs(int phase, bool whileBusy) {
  Rig reference{ChipSim::Faults()};
  if (!reference.chip) return 0;
  RunResult r = reference.Update();
  EXPECT_EQ(r.status, 0) << r.output;
  ChipSim::PhaseSpan span = ChipSim::UpdatePhaseSpans(reference.chip.get())[phase];
  EXPECT_TRUE(span.seen && span.endNs > span.startNs) << PHASES[phase];
  return whileBusy ? span.flashBusyNs : span.endNs - span.startNs;
}

class PowerLoss : public ::testing::TestWithParam<Case> {};

TEST_P(PowerLoss, TheNextUpdateOnTheSameFlashSucceeds) {
  const Case& c = GetParam();
  uint64_t length = PhaseLengthNs(c.phase, c.whileBusy);
  ASSERT_GT(length, 0u);
  int operationsCut = 0;
  for (uint64_t seed = c.firstSeed; seed < c.firstSeed + INSTANTS_PER_CASE; seed++) {
    SCOPED_TRACE(std::string(PHASES[c.phase]) + " seed " + std::to_string(seed));
    ChipSim::Faults f;
    f.powerLossPhase = PHASES[c.phase];
    f.powerLossSpanNs = length;
    f.powerLossFlashBusy = c.whileBusy;
    f.seed = seed;
    Rig rig(f);
    ASSERT_TRUE(rig.chip);
    RunResult cut = rig.Update();
    ASSERT_EQ(ChipSim::PowerLosses(rig.chip.get()), 1u) << cut.output << rig.TraceTail();
    std::string what = ChipSim::LastPowerLossCut(rig.chip.get());
    operationsCut += !what.empty();
    printf("%s seed %u: power lost %s\n", PHASES[c.phase], unsigned(seed),
           what.empty() ? "between flash operations" : ("cutting off " + what).c_str());
    // The power may go after the checksum's answer: the update is then done.
    RunResult again = cut.status == 0 ? cut : rig.Update();
    ChipSim::GuardReport guard = ChipSim::Guard(rig.chip.get());
    Bytes flash = ChipSim::FlashContent(rig.chip.get());
    EXPECT_FALSE(guard.hit) << ChipSim::FormatGuard(guard);
    EXPECT_EQ(again.status, 0) << cut.output << again.output << rig.TraceTail();
    ASSERT_GE(flash.size(), ERASE_LIMIT);
    EXPECT_TRUE(std::equal(rig.image.begin(), rig.image.end(), flash.begin())) << "the flash does not hold the image";
    // Past the erase limit nothing was touched. Between the image and the
    // limit the flash may hold old or cut-off content: the rerun erases
    // only when the image's range is not blank.
    EXPECT_EQ(std::count(flash.begin() + ERASE_LIMIT, flash.end(), 0), flash.size() - ERASE_LIMIT);
  }
  // Sector erases take nearly all of the erase phase, and instants counted
  // in flash-busy time fall inside operations: they cut them off.
  if (c.phase == 0) {
    EXPECT_GT(operationsCut, 0);
  }
  if (c.whileBusy) {
    EXPECT_EQ(operationsCut, INSTANTS_PER_CASE);
  }
}

// perPhase cases in each phase, and as many again of the programming with
// instants inside word programs (the rest of that phase is line time).
std::vector<Case> Cases(int perPhase, uint64_t firstSeed) {
  std::vector<Case> out;
  uint64_t seed = firstSeed;
  for (int phase = 0; phase < 3; phase++)
    for (int k = 0; k < perPhase; k++, seed += INSTANTS_PER_CASE) out.push_back({phase, false, seed});
  for (int k = 0; k < perPhase; k++, seed += INSTANTS_PER_CASE) out.push_back({1, true, seed});
  return out;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(PHASES[info.param.phase]) + (info.param.whileBusy ? "_while_busy" : "") + "_seeds_" +
         std::to_string(info.param.firstSeed) + "_to_" + std::to_string(info.param.firstSeed + INSTANTS_PER_CASE - 1);
}

// In the default run: 3 instants in each phase and 3 inside word programs.
// Under the CTest label power-loss-soak: ten times as many.
INSTANTIATE_TEST_SUITE_P(Instants, PowerLoss, ::testing::ValuesIn(Cases(1, 1)), CaseName);
INSTANTIATE_TEST_SUITE_P(MoreInstants, PowerLoss, ::testing::ValuesIn(Cases(10, 1001)), CaseName);

}  // namespace
