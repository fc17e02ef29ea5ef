// Figures of the programming pass for scripts/bench, measured on the
// emulated chip (default family 0x30 at 26 MHz, an AM29LV800BB) in its
// virtual time, with the cycle model the emulator has (one cycle an
// instruction at the processor clock).
//
//   pass_figures pass NAME IMAGE SPEED plain|compressed
//     the update's flash steps with a raw binary IMAGE at SPEED: NAME_*
//     figures for the bytes on the line, the pass, its ratios to the
//     image's raw line time at 115200, to its floor (its line bytes at SPEED
//     plus the flash's program time) and to the longer of its line time and
//     the flash's busy time, the whole update, and the agent's longest
//     stretch of work between two line polls while bytes arrived in the
//     pass (instructions and time). With "again" in place of
//     the mode the image is streamed twice and the second pass, over flash
//     that holds it already, is measured: NAME_inflate, the agent's cycles
//     an output byte for decoding and checking without programming.
//   pass_figures loops
//     the agent's CRC loop in instructions a byte and its program path in
//     instructions a word, from differences of whole requests.
//   pass_figures fastest
//     the fastest standard line speed the default chip family holds.
//   pass_figures random FILE BYTES
//     writes BYTES reproducible pseudo-random bytes (xorshift) to FILE.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "image/compressed_image.h"
#include "image/image_source.h"
#include "link/flash_commands.h"
#include "link/target_connection.h"
#include "platform/platform.h"
#include "sim/chip_sim.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const uint32_t PLAIN_SPEED = 115200;
const uint32_t CHUNK = 4096;
const double OPEN_TIME_SCALE = 0.05;  // the host's fixed waits are not the chip's time
const uint32_t SETTLE_MS = 50;        // lets the chip take the last acknowledgement

struct Point {
  uint64_t ns, lineBytes, busyNs, instructions;
};

Point Now(ChipSim::Chip* chip) {
  std::this_thread::sleep_for(std::chrono::milliseconds(SETTLE_MS));
  return {ChipSim::VirtualTimeNs(chip), ChipSim::LineBytes(chip), ChipSim::ProgramBusyNs(chip),
          ChipSim::InstructionCount(chip)};
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "pass_figures: %s\n", what.c_str());
  return 1;
}

bool Identify() {
  char name[FLASH_TEXT_CAPACITY], maker[FLASH_TEXT_CAPACITY];
  FlashRegion regions[FLASH_REGION_CAPACITY];
  FlashInfo info = {name, maker, 0, 0, 0, regions, 0, 0, 0};
  uint32_t interleave = 0;
  return FlashIdentify(0, 0, &interleave, &info) == 0;
}

uint32_t ProgramPlain(const Bytes& image) {
  for (uint32_t at = 0; at < image.size(); at += CHUNK) {
    uint32_t k = std::min<uint32_t>(CHUNK, uint32_t(image.size()) - at);
    if (uint32_t r = FlashProgram(at, image.data() + at, k)) return r;
  }
  return 0;
}

uint32_t ProgramCompressed(const Bytes& image, const CompressedImage::Plan& plan) {
  StreamState state = {0, 0};
  if (uint32_t r = FlashBeginCompressed(0, uint32_t(image.size()), &state)) return r;
  StreamWindow window = {0};
  uint32_t start = 0;
  for (uint32_t end : plan.requestEnds) {
    if (uint32_t r = FlashStreamData(plan.stream.data() + start, end - start, &window)) return r;
    start = end;
  }
  if (uint32_t r = FlashEndStream(&window, &state)) return r;
  return state.programmed == image.size() ? 0 : FLASH_ERR_STREAM_LENGTH;
}

ChipSim::ChipPtr NewChip() {
  ChipSim::Options options;
  std::string error;
  ChipSim::ChipPtr chip = ChipSim::Create(options, &error);
  if (!chip) Fail(error);
  if (chip) ChipSim::Start(chip.get());
  return chip;
}

bool OpenAt(ChipSim::Chip* chip, uint32_t speed) {
  Platform::SetTimeScale(OPEN_TIME_SCALE);
  uint32_t r = TargetConnection::Open(ChipSim::HostPath(chip), speed);
  Platform::SetTimeScale(1);
  return r == 0;
}

int Pass(const std::string& name, const char* path, uint32_t speed, const std::string& mode) {
  bool again = mode == "again";
  bool compressed = again || mode == "compressed";
  std::ifstream in(path, std::ios::binary);
  Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (image.empty()) return Fail(std::string("cannot read ") + path);
  CompressedImage::Plan plan;
  if (compressed && !CompressedImage::Build(image.data(), uint32_t(image.size()), &plan)) return Fail("zlib failed");
  ChipSim::ChipPtr chip = NewChip();
  if (!chip) return 1;
  bool ok = OpenAt(chip.get(), speed) && Identify() && FlashBlankCheck(0, uint32_t(image.size())) == 0;
  if (again) ok = ok && ProgramCompressed(image, plan) == 0;
  Point a = Now(chip.get());
  ChipSim::ResetPollGap(chip.get());
  ok = ok && (compressed ? ProgramCompressed(image, plan) : ProgramPlain(image)) == 0;
  Point b = Now(chip.get());
  ChipSim::PollGap gap = ChipSim::MaxPollGap(chip.get());
  double clockHz = ChipSim::CpuClockHz(chip.get());
  uint32_t overruns = ChipSim::UartOverruns(chip.get());
  uint16_t crc = 0;
  ok = ok && FlashChecksum(0, uint32_t(image.size()), 0xFFFF, &crc) == 0 &&
       crc == Crc16::Update(image.data(), uint32_t(image.size()), 0xFFFF) && FlashRelease() == 0;
  if (TargetConnection::Current.openFlag) TargetConnection::Close();
  Point end = Now(chip.get());
  bool same = ChipSim::FlashContent(chip.get()).size() >= image.size() &&
              std::equal(image.begin(), image.end(), ChipSim::FlashContent(chip.get()).begin());
  ChipSim::Stop(chip.get());
  chip.reset();
  if (!ok || !same) {
    return Fail(name + ": the pass failed or the flash does not hold the image (" + std::to_string(overruns) +
                " bytes lost to receive overruns)");
  }

  double passS = double(b.ns - a.ns) / 1e9;
  uint64_t lineBytes = b.lineBytes - a.lineBytes;
  double rawS = double(image.size()) * 10 / PLAIN_SPEED;
  double lineS = double(lineBytes) * 10 / speed;
  double busyS = double(b.busyNs - a.busyNs) / 1e9;
  double floorS = lineS + busyS;
  if (again) {
    std::printf("%s_inflate %.1f cycles/byte\n", name.c_str(), passS * clockHz / double(image.size()));
    return 0;
  }
  std::printf("%s_line_bytes %llu bytes\n", name.c_str(), (unsigned long long)lineBytes);
  std::printf("%s_pass %.3f s\n", name.c_str(), passS);
  std::printf("%s_pass_vs_raw_line_115200 %.3f ratio\n", name.c_str(), passS / rawS);
  std::printf("%s_pass_vs_floor %.3f ratio\n", name.c_str(), passS / floorS);
  std::printf("%s_busy %.3f s\n", name.c_str(), busyS);
  std::printf("%s_pass_vs_max_line_busy %.3f ratio\n", name.c_str(), passS / std::max(lineS, busyS));
  std::printf("%s_update %.3f s\n", name.c_str(), double(end.ns) / 1e9);
  std::printf("%s_longest_poll_gap %llu instructions (%.1f us)\n", name.c_str(), (unsigned long long)gap.instructions,
              double(gap.ns) / 1e3);
  return 0;
}

// What one exchange made by send costs, from quiet to quiet.
template <class F>
Point CostOf(ChipSim::Chip* chip, F send) {
  Point before = Now(chip);
  send();
  Point after = Now(chip);
  return {after.ns - before.ns, after.lineBytes - before.lineBytes, after.busyNs - before.busyNs,
          after.instructions - before.instructions};
}

int Loops() {
  const uint32_t CRC_BYTES = 64 * 1024;
  const uint32_t PROGRAM_BYTES = FLASH_DATA_MAX;
  ChipSim::ChipPtr chip = NewChip();
  if (!chip) return 1;
  ChipSim::Chip* c = chip.get();
  bool ok = OpenAt(c, PLAIN_SPEED) && Identify();
  uint16_t crc = 0;
  Point crcLong = CostOf(c, [&] { ok = ok && FlashChecksum(0, CRC_BYTES, 0xFFFF, &crc) == 0; });
  Point crcEmpty = CostOf(c, [&] { ok = ok && FlashChecksum(0, 0, 0xFFFF, &crc) == 0; });
  Bytes data(PROGRAM_BYTES);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
  Point program = CostOf(c, [&] { ok = ok && FlashProgram(0, data.data(), PROGRAM_BYTES) == 0; });
  // The same request refused before its data is touched: the line and the
  // decoding without the program path.
  Point refused =
      CostOf(c, [&] { ok = ok && FlashProgram(0xFFFFF000, data.data(), PROGRAM_BYTES) == FLASH_ERR_RANGE; });
  double clockHz = ChipSim::CpuClockHz(c);
  if (TargetConnection::Current.openFlag) TargetConnection::Close();
  ChipSim::Stop(c);
  chip.reset();
  if (!ok) return Fail("the loop requests failed");
  double words = PROGRAM_BYTES / 2;
  std::printf("crc_loop %.2f instructions/byte\n", double(crcLong.instructions - crcEmpty.instructions) / CRC_BYTES);
  std::printf("program_path %.2f instructions/word\n", double(program.instructions - refused.instructions) / words);
  // The processor's own time a word of a program request, besides the
  // flash's busy time it waits out.
  double cpuNs = double(program.ns - refused.ns) - double(program.busyNs);
  std::printf("program_cpu %.1f cycles/word\n", cpuNs * clockHz / 1e9 / words);
  return 0;
}

int Random(const char* path, uint32_t bytes) {
  Bytes b(bytes);
  uint32_t x = 2463534242u;
  for (uint8_t& v : b) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v = uint8_t(x >> 8);
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return out ? 0 : Fail(std::string("cannot write ") + path);
}

int Fastest() {
  uint8_t family = ChipSim::Options().chipId;
  for (uint32_t i = STANDARD_SPEED_COUNT; i-- > 0;) {
    if (SpeedHolds(STANDARD_SPEEDS[i], family)) return std::printf("%u\n", STANDARD_SPEEDS[i]) < 0;
  }
  return Fail("no standard speed holds");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "loops") == 0) return Loops();
  if (argc == 2 && std::strcmp(argv[1], "fastest") == 0) return Fastest();
  if (argc == 4 && std::strcmp(argv[1], "random") == 0)
    return Random(argv[2], uint32_t(std::strtoul(argv[3], nullptr, 10)));
  if (argc == 6 && std::strcmp(argv[1], "pass") == 0) {
    return Pass(argv[2], argv[3], uint32_t(std::strtoul(argv[4], nullptr, 10)), argv[5]);
  }
  std::fprintf(
      stderr,
      "usage: pass_figures pass NAME IMAGE SPEED plain|compressed|again | loops | fastest | random FILE BYTES\n");
  return 2;
}
