// Power lost at an instant of chip time, or at a seeded instant within an
// update phase; idle time kept apart from the chip's working time.
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "protocol/protocol.h"
#include "sim/update_phases.h"
#include "tests/sim/sim_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t MS_PS = 1000000000ull;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double Field(const std::string& text, const std::string& name) {
  size_t at = text.find(name + ": ");
  return at == std::string::npos ? -1 : std::stod(text.substr(at + name.size() + 2));
}

}  // namespace

// 200 x 4096 rounds of the cycles program's count-down loop are some 200 ms
// at the boot clock: the power goes in the middle, time stops there, and
// the chip is back in its boot ROM with nothing sent.
TEST_F(SimChip, PowerLossAtAnInstantStopsTheChipThere) {
  ChipSim::Options options;
  options.faults.powerLossAtNs = 120 * 1000000ull;
  options.traceFile = scratch.File("power_loss_at.trace");
  Boot(options);
  Upload("sim_cycles");
  Send({'a', 200});
  EXPECT_TRUE(Receive(1, 1000).empty());
  ASSERT_TRUE(WaitInBootRom(true));
  EXPECT_EQ(ChipSim::PowerLosses(chip.get()), 1u);
  EXPECT_EQ(ChipSim::VirtualTimeNs(chip.get()), options.faults.powerLossAtNs);
  ChipSim::Stop(chip.get());
  EXPECT_NE(ReadText(options.traceFile).find("power loss at 120.000 ms of chip time"), std::string::npos);
}

TEST(UpdatePhases, ARandomInstantFallsInsideItsPhase) {
  struct Request {
    uint8_t tag;
    uint64_t atMs;
  };
  const Request requests[] = {{CMD_IDENTIFY, 1},    {CMD_BLANK_CHECK, 2},  {CMD_ERASE_SECTOR, 3},
                              {CMD_SECTOR_INFO, 4}, {CMD_ERASE_SECTOR, 5}, {CMD_PROGRAM, 10},
                              {CMD_PROGRAM, 12},    {CMD_FLASH_CRC, 20},   {CMD_RELEASE, 21}};
  struct Case {
    const char* phase;
    uint64_t spanMs;
    uint64_t fromMs, untilMs;  // where the instant may fall (until included)
    bool spread;               // the span fits the phase: seeds give different instants
  };
  // A span longer than its phase: the power goes at the phase's end at the latest.
  const Case cases[] = {{"erase", 6, 3, 9, true},
                        {"program", 5, 10, 15, true},
                        {"program", 1000, 10, 20, false},
                        {"checksum", 1000, 20, 21, false}};
  for (const Case& c : cases) {
    std::vector<uint64_t> instants;
    for (uint64_t seed = 0; seed < 20; seed++) {
      UpdatePhases::State s;
      UpdatePhases::Plan plan;
      plan.phase = UpdatePhases::PhaseNamed(c.phase);
      plan.spanPs = c.spanMs * MS_PS;
      plan.seed = seed;
      UpdatePhases::Init(s, plan);
      for (const Request& r : requests) {
        if (s.lossAtPs && s.lossAtPs <= r.atMs * MS_PS) break;  // the power is gone by then
        UpdatePhases::NoteRequest(s, r.tag, r.atMs * MS_PS);
      }
      uint64_t instant = s.lossAtPs;
      EXPECT_GE(instant, c.fromMs * MS_PS) << c.phase << " seed " << seed;
      EXPECT_LE(instant, c.untilMs * MS_PS) << c.phase << " seed " << seed;
      instants.push_back(instant);
    }
    std::sort(instants.begin(), instants.end());
    if (c.spread) {
      EXPECT_GT(std::unique(instants.begin(), instants.end()) - instants.begin(), 10) << c.phase;
    }
  }
  // Spans: from the first request of a phase to the next request of another kind.
  UpdatePhases::State s;
  UpdatePhases::Init(s, {});
  for (const Request& r : requests) UpdatePhases::NoteRequest(s, r.tag, r.atMs * MS_PS);
  EXPECT_EQ(UpdatePhases::Describe(s),
            "erase: 7.000 ms from 3.000 ms (flash busy 0.000 ms), program: 10.000 ms from 10.000 ms (flash busy "
            "0.000 ms), checksum: 1.000 ms from 20.000 ms (flash busy 0.000 ms)");
  EXPECT_EQ(s.lossAtPs, 0u);
  // A reset ends the phase under way; the next update's phases replace the spans.
  UpdatePhases::Init(s, {});
  UpdatePhases::NoteRequest(s, CMD_PROGRAM, 10 * MS_PS);
  UpdatePhases::Restart(s, 15 * MS_PS);
  EXPECT_EQ(UpdatePhases::Describe(s), "program: 5.000 ms from 10.000 ms (flash busy 0.000 ms)");
  UpdatePhases::NoteRequest(s, CMD_GET_VERSION, 30 * MS_PS);
  UpdatePhases::NoteRequest(s, CMD_FLASH_CRC, 40 * MS_PS);
  EXPECT_EQ(UpdatePhases::Describe(s), "checksum: from 40.000 ms");
}

// A plan that counts only flash-busy time places its instant inside an
// operation: here inside one of two 0.2 ms programs of the phase.
TEST(UpdatePhases, ABusyOnlyInstantFallsInsideAFlashOperation) {
  for (uint64_t seed = 0; seed < 20; seed++) {
    UpdatePhases::State s;
    UpdatePhases::Plan plan;
    plan.phase = UpdatePhases::PROGRAM;
    plan.spanPs = MS_PS * 4 / 10;
    plan.flashBusyOnly = true;
    plan.seed = seed;
    UpdatePhases::Init(s, plan);
    UpdatePhases::FlashBusy(s, 0, MS_PS);  // before the phase: not counted
    UpdatePhases::NoteRequest(s, CMD_PROGRAM, 10 * MS_PS);
    EXPECT_EQ(s.lossAtPs, 0u);
    UpdatePhases::FlashBusy(s, 11 * MS_PS, 11 * MS_PS + MS_PS / 5);
    UpdatePhases::FlashBusy(s, 12 * MS_PS, 12 * MS_PS + MS_PS / 5);
    uint64_t at = s.lossAtPs;
    bool inFirst = at > 11 * MS_PS && at <= 11 * MS_PS + MS_PS / 5;
    bool inSecond = at > 12 * MS_PS && at <= 12 * MS_PS + MS_PS / 5;
    EXPECT_TRUE(inFirst || inSecond) << "seed " << seed << " at " << at;
    EXPECT_EQ(s.spans[UpdatePhases::PROGRAM].busyPs, 2 * MS_PS / 5) << seed;
  }
}

// In real time, waiting for the host is idle time, not the phase's.
TEST_F(SimChip, IdleTimeIsKeptApartFromWorkingTime) {
  ChipSim::Options options;
  options.realtime = true;
  Boot(options);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  Upload("sim_echo");
  Send({'a'});
  ASSERT_EQ(Receive(1), Bytes{'b'});
  std::string times = ChipSim::TimeByPhase(chip.get());
  EXPECT_GE(Field(times, "idle"), 300) << times;
  // The boot upload is some 100 bytes at 38400 baud.
  EXPECT_LT(Field(times, "boot rom"), 100) << times;
  EXPECT_GT(Field(times, "boot rom"), 10) << times;
}
