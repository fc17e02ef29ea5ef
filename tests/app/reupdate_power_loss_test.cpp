// Reliability of the update that changes only what differs, through the
// gps-fw-update program: the power is lost at seeded instants anywhere in a
// run (the boot upload, the comparison, the erases, the programming, the
// digests and the final CRC), at seeded instants inside its sector erases
// and word programs and within its final CRC; the next run on the same flash (same emulated
// chip) must succeed and leave the flash byte for byte as a full update
// leaves it. A run that reports success must have left that flash too.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/chip_sim.h"
#include "tests/app/app_fixture.h"
#include "tests/support/emulated_chip.h"
#include "tests/support/seeded_bytes.h"

namespace {

using nlohmann::json;

// The program's waits and time-outs, scaled: short, yet time-outs that a
// busy machine still meets.
const char TIME_SCALE[] = "0.3";
const char SPEED[] = "460800";
const char SUCCESS[] = "Update GPS firmware successfully!";
const uint32_t FLASH_BYTES = 0x100000;  // the emulator's default part, AM29LV800BB
const uint32_t IMAGE_BYTES = 0x38000;

// Old firmware that differs from the image in an 8 KiB boot sector and in
// the 64 KiB sector at 0x20000, other data between the image's end and
// 0x60000, blank flash up to the erase limit and data above it: the
// re-update erases five sectors and programs four.
Bytes OldContent() {
  Bytes old = TestSupport::SeededBytes(FLASH_BYTES, 7);
  Bytes image = TestImage(IMAGE_BYTES);
  std::copy(image.begin(), image.end(), old.begin());
  old[0x4321] ^= 0x01;
  old[0x2ABCD] ^= 0x80;
  std::fill(old.begin() + 0x60000, old.begin() + 0x80000, 0xFF);
  return old;
}

// One emulated chip holding OldContent, with the faults given, and the
// program's update run against it.
struct Board {
  Handheld hh;
  TestSupport::EmulatedChip chip;

  explicit Board(const ChipSim::Faults& faults) {
    ChipSim::Options options;
    options.flashFile = hh.root + "/flash.bin";
    options.faults = faults;
    Bytes old = OldContent();
    WriteFile(options.flashFile, std::string(old.begin(), old.end()));
    WriteFile(hh.Firmware(), SRecords(TestImage(IMAGE_BYTES)));
    chip.Create(options);
  }
  RunResult Update(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--root", hh.root, "--port", chip.Port(), "--speed", SPEED, "--yes", "--json"});
    return RunProgram(hh, args, TIME_SCALE, true);
  }
};

// What the fault-free runs show: the flash after a full update and the
// chip-time spans of a re-update.
struct Reference {
  Bytes fullFlash;
  uint64_t endNs = 0;  // the end of the re-update's final CRC
  uint64_t eraseBusyNs = 0, programBusyNs = 0;
  uint64_t checkNs = 0;  // the final CRC's span
};

const Reference& TheReference() {
  static const Reference reference = [] {
    Reference r;
    Board full{ChipSim::Faults()};
    RunResult f = full.Update({"--full"});
    EXPECT_EQ(f.status, 0) << f.errors;
    r.fullFlash = full.chip.Flash();
    Board changing{ChipSim::Faults()};
    RunResult c = changing.Update();
    EXPECT_EQ(c.status, 0) << c.errors;
    EXPECT_TRUE(changing.chip.Flash() == r.fullFlash) << "the re-update without faults differs from the full update";
    std::vector<ChipSim::PhaseSpan> spans = ChipSim::UpdatePhaseSpans(changing.chip.get());
    EXPECT_TRUE(spans[0].seen && spans[1].seen && spans[2].seen);
    r.endNs = spans[2].endNs ? spans[2].endNs : spans[2].startNs;
    r.eraseBusyNs = spans[0].flashBusyNs;
    r.programBusyNs = spans[1].flashBusyNs;
    r.checkNs = r.endNs - spans[2].startNs;
    return r;
  }();
  return reference;
}

// A point below below from the seed (splitmix64), as a fraction of it, so
// that the same seed falls at the same place of a run whose chip time
// differs by a little from the reference's.
uint64_t Draw(uint64_t seed, uint64_t below) {
  uint64_t z = seed + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return uint64_t(double(z >> 11) / double(1ull << 53) * double(below));
}

// Where the cuts of a case fall: anywhere in the run, inside the flash
// operations of a phase, or in the final CRC.
enum Where { ANYWHERE, IN_ERASES, IN_WORD_PROGRAMS, IN_FINAL_CHECK };
const char* const WHERE_NAMES[] = {"anywhere", "in_erases", "in_word_programs", "in_final_check"};
const int CUTS_PER_CASE = 2;

struct Case {
  Where where;
  uint64_t firstSeed;  // seeds firstSeed .. firstSeed + CUTS_PER_CASE - 1
};

ChipSim::Faults CutAt(Where where, uint64_t seed, const Reference& r) {
  ChipSim::Faults f;
  f.seed = seed;
  if (where == ANYWHERE) {
    f.powerLossAtNs = 1 + Draw(seed, r.endNs);
    return f;
  }
  if (where == IN_FINAL_CHECK) {
    f.powerLossPhase = "checksum";
    f.powerLossSpanNs = r.checkNs;
    return f;
  }
  f.powerLossPhase = where == IN_ERASES ? "erase" : "program";
  f.powerLossFlashBusy = true;
  f.powerLossSpanNs = where == IN_ERASES ? r.eraseBusyNs : r.programBusyNs;
  return f;
}

class ReupdatePowerLoss : public ::testing::TestWithParam<Case> {};

TEST_P(ReupdatePowerLoss, TheNextRunLeavesWhatTheFullUpdateLeaves) {
  const Reference& reference = TheReference();
  ASSERT_GT(reference.endNs, 0u);
  ASSERT_GT(reference.eraseBusyNs, 0u);
  ASSERT_GT(reference.programBusyNs, 0u);
  ASSERT_GT(reference.checkNs, 0u);
  const Case& c = GetParam();
  int operationsCut = 0;
  for (uint64_t seed = c.firstSeed; seed < c.firstSeed + CUTS_PER_CASE; ++seed) {
    SCOPED_TRACE(std::string(WHERE_NAMES[c.where]) + " seed " + std::to_string(seed));
    Board board(CutAt(c.where, seed, reference));
    ASSERT_TRUE(board.chip);
    RunResult cut = board.Update();
    ASSERT_EQ(ChipSim::PowerLosses(board.chip.get()), 1u) << cut.errors;
    std::string what = ChipSim::LastPowerLossCut(board.chip.get());
    printf("%s seed %u: power lost %s, the run ended with %d\n", WHERE_NAMES[c.where], unsigned(seed),
           what.empty() ? "between flash operations" : ("cutting off " + what).c_str(), cut.status);
    operationsCut += !what.empty();
    // A run that says it succeeded has left the full update's flash; one
    // that failed does not say it succeeded.
    EXPECT_EQ(cut.errors.find(SUCCESS) != std::string::npos, cut.status == 0) << cut.errors;
    if (cut.status == 0) {
      EXPECT_TRUE(board.chip.Flash() == reference.fullFlash) << "a run reported success over the wrong flash";
    }
    RunResult again = board.Update();
    ASSERT_EQ(again.status, 0) << cut.errors << again.errors;
    EXPECT_NE(again.errors.find(SUCCESS), std::string::npos) << again.errors;
    json j = json::parse(again.output, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << again.output;
    EXPECT_EQ(j["crc"]["verified"], true);
    EXPECT_TRUE(board.chip.Flash() == reference.fullFlash) << "the flash differs from the full update's";
    ChipSim::GuardReport guard = board.chip.Finish().guard;
    EXPECT_FALSE(guard.hit) << ChipSim::FormatGuard(guard);
  }
  // Instants counted in flash-busy time fall inside operations (one may
  // land on the end of its phase when the run's busy time falls a little
  // short of the reference's).
  if (c.where == IN_ERASES || c.where == IN_WORD_PROGRAMS) {
    EXPECT_GT(operationsCut, 0) << "no instant fell inside a flash operation";
  }
}

// perKind cases of each kind, seeds counted on from firstSeed.
std::vector<Case> Cases(int perKind, uint64_t firstSeed) {
  std::vector<Case> out;
  uint64_t seed = firstSeed;
  for (Where where : {ANYWHERE, IN_ERASES, IN_WORD_PROGRAMS, IN_FINAL_CHECK})
    for (int k = 0; k < perKind; ++k, seed += CUTS_PER_CASE) out.push_back({where, seed});
  return out;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(WHERE_NAMES[info.param.where]) + "_seeds_" + std::to_string(info.param.firstSeed) + "_to_" +
         std::to_string(info.param.firstSeed + CUTS_PER_CASE - 1);
}

// In the default run: two cuts of each kind. Under the CTest label
// power-loss-soak: sixteen times as many.
INSTANTIATE_TEST_SUITE_P(Cuts, ReupdatePowerLoss, ::testing::ValuesIn(Cases(1, 1)), CaseName);
INSTANTIATE_TEST_SUITE_P(MoreCuts, ReupdatePowerLoss, ::testing::ValuesIn(Cases(16, 1001)), CaseName);

}  // namespace
