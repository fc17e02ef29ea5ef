// The emulator against real time, line-bound and CPU-bound apart.
//
// Line-bound: 2 MiB programming passes, where the chip mostly waits on the
// line.
// BM_ProgrammingPass2MiB: the host sends the data at 115200 baud in
// 1024-byte blocks, a small program on the chip programs each block into an
// AM29LV160DB word by word (unlock cycles, DQ7 polling) and answers. Real
// time: the line time of the data at 115200 baud plus 10 us per word.
//
// BM_UpdatePass2MiB: the real update path: the application's link code opens
// the connection through the stage-one loader, the flash agent identifies an
// AM29LV160DB and programs 2 MiB in 4096-byte chunks (1024 bytes a request,
// 32-byte program chunks), then the CRCs are compared. Real time: the chip's
// own (virtual) time for the pass, line, processor and flash together.
//
// CPU-bound: BM_ChecksumPass2MiB: the flash agent computes the CRC of the
// whole 2 MiB flash, ten times, a request each: the processor reads the flash through
// its wait states and computes, the line carries a few bytes. Real time:
// the chip's own time for the request.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "image/image_source.h"
#include "link/flash_commands.h"
#include "link/target_connection.h"
#include "platform/platform.h"
#include "sim/chip_sim.h"
#include "sim/harness/host_line.h"

namespace {

constexpr uint32_t PASS_BYTES = 2 * 1024 * 1024;
constexpr uint32_t BLOCK = 1024;
constexpr uint32_t BAUD = 115200;
constexpr uint32_t REF_CLOCK_HZ = 26000000;
constexpr double WORD_PROGRAM_S = 10e-6;
constexpr int REPLY_TIMEOUT_MS = 5000;

std::vector<uint8_t> PassData(uint32_t seed) {
  std::vector<uint8_t> data(PASS_BYTES);
  uint32_t x = seed;
  for (uint8_t& b : data) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return data;
}

// Boots the pass program, switches the line to 115200 baud and sends the
// data; false (with the reason) when the chip does not answer as expected.
bool RunPass(ChipSim::Chip* chip, const std::vector<uint8_t>& data, std::string* why) {
  if (!HostLine::Open(ChipSim::HostPath(chip), 38400)) return *why = "cannot open the port", false;
  uint16_t divisor = uint16_t((REF_CLOCK_HZ + BAUD / 2) / BAUD);
  bool ok = HostLine::Write(HostLine::Frame(HostLine::BootUpload(HostLine::ReadFile(BENCH_PROGRAM)))) &&
            HostLine::ReadByte(REPLY_TIMEOUT_MS) == 'R' && HostLine::Write({uint8_t(divisor), uint8_t(divisor >> 8)}) &&
            HostLine::ReadByte(REPLY_TIMEOUT_MS) == 'D' && HostLine::SetSpeed(BAUD);
  if (!ok) *why = "the pass program did not start";
  for (uint32_t at = 0; ok && at < data.size(); at += BLOCK) {
    ok = HostLine::Write(std::vector<uint8_t>(data.begin() + at, data.begin() + at + BLOCK)) &&
         HostLine::ReadByte(REPLY_TIMEOUT_MS) == 'K';
    if (!ok) *why = "block at " + std::to_string(at) + " failed";
  }
  HostLine::Close();
  return ok;
}

void BM_ProgrammingPass2MiB(benchmark::State& state) {
  const std::vector<uint8_t> data = PassData(12345);
  double wallS = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ChipSim::Options options;
    options.part = "AM29LV160DB";
    options.refClockHz = REF_CLOCK_HZ;
    std::string error;
    ChipSim::ChipPtr chip = ChipSim::Create(options, &error);
    if (!chip) return state.SkipWithError(error.c_str());
    ChipSim::Start(chip.get());
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    bool ok = RunPass(chip.get(), data, &error);
    wallS += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    ChipSim::GuardReport guard = ChipSim::Guard(chip.get());
    bool same = ok && ChipSim::FlashContent(chip.get()) == data;
    state.counters["virtual_s"] = double(ChipSim::VirtualTimeNs(chip.get())) / 1e9;
    chip.reset();
    state.ResumeTiming();
    if (guard.hit) return state.SkipWithError(ChipSim::FormatGuard(guard).c_str());
    if (!ok) return state.SkipWithError(error.c_str());
    if (!same) return state.SkipWithError("the flash does not hold the data");
  }
  double realS = PASS_BYTES * 10.0 / BAUD + (PASS_BYTES / 2) * WORD_PROGRAM_S;
  state.counters["real_s"] = realS;
  state.counters["line_bound_speedup"] = realS / (wallS / double(state.iterations()));
}

constexpr uint32_t CHUNK = 4096;
constexpr uint32_t FINAL_SPEED = 115200;

// Identifies the part and programs the data; "" or what failed.
std::string ProgramPass(const std::vector<uint8_t>& data) {
  char name[FLASH_TEXT_CAPACITY], maker[FLASH_TEXT_CAPACITY];
  FlashRegion regions[FLASH_REGION_CAPACITY];
  FlashInfo info = {name, maker, 0, 0, 0, regions, 0, 0, 0};
  uint32_t interleave = 0;
  if (uint32_t r = FlashIdentify(0, 0, &interleave, &info)) return "FlashIdentify gave " + std::to_string(r);
  for (uint32_t at = 0; at < data.size(); at += CHUNK) {
    if (uint32_t r = FlashProgram(at, data.data() + at, CHUNK)) return "FlashProgram gave " + std::to_string(r);
  }
  uint16_t crc = 0;
  if (uint32_t r = FlashChecksum(0, PASS_BYTES, 0xFFFF, &crc)) return "FlashChecksum gave " + std::to_string(r);
  if (crc != Crc16::Update(data.data(), PASS_BYTES, 0xFFFF)) return "the CRCs differ";
  FlashRelease();
  return "";
}

void BM_UpdatePass2MiB(benchmark::State& state) {
  const std::vector<uint8_t> data = PassData(54321);
  double wallS = 0, virtualS = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ChipSim::Options options;
    options.part = "AM29LV160DB";
    std::string error;
    ChipSim::ChipPtr chip = ChipSim::Create(options, &error);
    if (!chip) return state.SkipWithError(error.c_str());
    ChipSim::Start(chip.get());
    Platform::SetTimeScale(0.05);  // the host's fixed waits are not part of the pass
    uint32_t opened = TargetConnection::Open(ChipSim::HostPath(chip.get()), FINAL_SPEED);
    Platform::SetTimeScale(1);
    uint64_t virtualStart = ChipSim::VirtualTimeNs(chip.get());
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    if (opened == 0) error = ProgramPass(data);
    wallS += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    virtualS += double(ChipSim::VirtualTimeNs(chip.get()) - virtualStart) / 1e9;
    if (opened == 0) TargetConnection::Close();
    ChipSim::GuardReport guard = ChipSim::Guard(chip.get());
    bool same = ChipSim::FlashContent(chip.get()) == data;
    chip.reset();
    state.ResumeTiming();
    if (opened != 0) return state.SkipWithError(LinkResultName(opened));
    if (guard.hit) return state.SkipWithError(ChipSim::FormatGuard(guard).c_str());
    if (!error.empty()) return state.SkipWithError(error.c_str());
    if (!same) return state.SkipWithError("the flash does not hold the data");
  }
  double n = double(state.iterations());
  state.counters["real_s"] = virtualS / n;
  state.counters["line_bound_speedup"] = virtualS / wallS;
}

// Opens the connection to a new chip; its chip, or null with *error.
ChipSim::ChipPtr OpenedChip(std::string* error) {
  ChipSim::Options options;
  options.part = "AM29LV160DB";
  ChipSim::ChipPtr chip = ChipSim::Create(options, error);
  if (!chip) return nullptr;
  ChipSim::Start(chip.get());
  Platform::SetTimeScale(0.05);  // the host's fixed waits are not part of the figure
  uint32_t opened = TargetConnection::Open(ChipSim::HostPath(chip.get()), FINAL_SPEED);
  Platform::SetTimeScale(1);
  if (opened == 0) return chip;
  *error = LinkResultName(opened);
  return nullptr;
}

constexpr int CHECKSUM_ROUNDS = 10;

void BM_ChecksumPass2MiB(benchmark::State& state) {
  double wallS = 0, virtualS = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string error;
    ChipSim::ChipPtr chip = OpenedChip(&error);
    if (!chip) return state.SkipWithError(error.c_str());
    char name[FLASH_TEXT_CAPACITY], maker[FLASH_TEXT_CAPACITY];
    FlashRegion regions[FLASH_REGION_CAPACITY];
    FlashInfo info = {name, maker, 0, 0, 0, regions, 0, 0, 0};
    uint32_t interleave = 0, identified = FlashIdentify(0, 0, &interleave, &info);
    uint64_t virtualStart = ChipSim::VirtualTimeNs(chip.get());
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    uint16_t crc = 0;
    uint32_t result = identified;
    for (int i = 0; result == 0 && i < CHECKSUM_ROUNDS; i++) result = FlashChecksum(0, PASS_BYTES, 0xFFFF, &crc);
    wallS += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    virtualS += double(ChipSim::VirtualTimeNs(chip.get()) - virtualStart) / 1e9;
    TargetConnection::Close();
    ChipSim::GuardReport guard = ChipSim::Guard(chip.get());
    chip.reset();
    state.ResumeTiming();
    if (guard.hit) return state.SkipWithError(ChipSim::FormatGuard(guard).c_str());
    if (result != 0) return state.SkipWithError("the checksum request failed");
    std::vector<uint8_t> blank(PASS_BYTES, 0xFF);
    if (crc != Crc16::Update(blank.data(), PASS_BYTES, 0xFFFF)) return state.SkipWithError("wrong CRC");
  }
  state.counters["real_s"] = virtualS / double(state.iterations());
  state.counters["cpu_bound_speedup"] = virtualS / wallS;
}

BENCHMARK(BM_ProgrammingPass2MiB)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_UpdatePass2MiB)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ChecksumPass2MiB)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
