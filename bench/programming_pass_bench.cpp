// A 2 MiB programming pass through the emulator: the host sends the data at
// 115200 baud in 1024-byte blocks, a program on the chip programs each
// block into an AM29LV160DB word by word (unlock cycles, DQ7 polling) and
// answers. Reported: wall time, and the speed-up over real time (the line
// time of the data at 115200 baud plus 10 us per word programmed).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/chip_sim.h"
#include "sim/sim_host.h"

namespace {

constexpr uint32_t PASS_BYTES = 2 * 1024 * 1024;
constexpr uint32_t BLOCK = 1024;
constexpr uint32_t BAUD = 115200;
constexpr uint32_t REF_CLOCK_HZ = 26000000;
constexpr double WORD_PROGRAM_S = 10e-6;
constexpr int REPLY_TIMEOUT_MS = 5000;

std::vector<uint8_t> PassData() {
  std::vector<uint8_t> data(PASS_BYTES);
  uint32_t x = 12345;
  for (uint8_t& b : data) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return data;
}

// Boots the pass program, switches the line to 115200 baud and sends the
// data; false (with the reason) when the chip does not answer as expected.
bool RunPass(ChipSim::Chip* chip, const std::vector<uint8_t>& data, std::string* why) {
  int port = SimHost::Open(ChipSim::HostPath(chip), 38400);
  if (port < 0) return *why = "cannot open the port", false;
  uint16_t divisor = uint16_t((REF_CLOCK_HZ + BAUD / 2) / BAUD);
  bool ok = SimHost::Write(port, SimHost::BootUpload(SimHost::ReadFile(BENCH_PROGRAM))) &&
            SimHost::Read(port, 1, REPLY_TIMEOUT_MS) == std::vector<uint8_t>{'R'} &&
            SimHost::Write(port, {uint8_t(divisor), uint8_t(divisor >> 8)}) &&
            SimHost::Read(port, 1, REPLY_TIMEOUT_MS) == std::vector<uint8_t>{'D'} && SimHost::SetSpeed(port, BAUD);
  if (!ok) *why = "the pass program did not start";
  for (uint32_t at = 0; ok && at < data.size(); at += BLOCK) {
    ok = SimHost::Write(port, std::vector<uint8_t>(data.begin() + at, data.begin() + at + BLOCK)) &&
         SimHost::Read(port, 1, REPLY_TIMEOUT_MS) == std::vector<uint8_t>{'K'};
    if (!ok) *why = "block at " + std::to_string(at) + " failed";
  }
  SimHost::Close(port);
  return ok;
}

void BM_ProgrammingPass2MiB(benchmark::State& state) {
  const std::vector<uint8_t> data = PassData();
  double wallS = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ChipSim::Options options;
    options.part = "AM29LV160DB";
    options.refClockHz = REF_CLOCK_HZ;
    std::string error;
    ChipSim::Chip* chip = ChipSim::Create(options, &error);
    if (!chip) return state.SkipWithError(error.c_str());
    ChipSim::Start(chip);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    bool ok = RunPass(chip, data, &error);
    wallS += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    ChipSim::GuardReport guard = ChipSim::Guard(chip);
    bool same = ok && ChipSim::FlashContent(chip) == data;
    state.counters["virtual_s"] = double(ChipSim::VirtualTimeNs(chip)) / 1e9;
    ChipSim::Destroy(chip);
    state.ResumeTiming();
    if (guard.hit) return state.SkipWithError(ChipSim::FormatGuard(guard).c_str());
    if (!ok) return state.SkipWithError(error.c_str());
    if (!same) return state.SkipWithError("the flash does not hold the data");
  }
  double realS = PASS_BYTES * 10.0 / BAUD + (PASS_BYTES / 2) * WORD_PROGRAM_S;
  state.counters["real_s"] = realS;
  state.counters["speedup"] = realS / (wallS / double(state.iterations()));
}

BENCHMARK(BM_ProgrammingPass2MiB)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
