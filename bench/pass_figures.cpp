// Figures of the programming pass for scripts/bench, measured on the
// emulated chip (default family 0x30 at 26 MHz, an AM29LV800BB) in its
// virtual time, with the cycle model the emulator has (one cycle an
// instruction at the processor clock).
//
//   pass_figures pass NAME IMAGE SPEED plain|compressed
//     the update's flash steps with a raw binary IMAGE at SPEED: NAME_*
//     figures for the bytes on the line, the pass, its ratios to the
//     image's raw line time at 115200 and to its own floor (its line bytes
//     at SPEED plus the flash's program time), and the whole update.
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

int Pass(const std::string& name, const char* path, uint32_t speed, bool compressed) {
  std::ifstream in(path, std::ios::binary);
  Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (image.empty()) return Fail(std::string("cannot read ") + path);
  CompressedImage::Plan plan;
  if (compressed && !CompressedImage::Build(image.data(), uint32_t(image.size()), &plan)) return Fail("zlib failed");
  ChipSim::ChipPtr chip = NewChip();
  if (!chip) return 1;
  bool ok = OpenAt(chip.get(), speed) && Identify() && FlashBlankCheck(0, uint32_t(image.size())) == 0;
  Point a = Now(chip.get());
  ok = ok && (compressed ? ProgramCompressed(image, plan) : ProgramPlain(image)) == 0;
  Point b = Now(chip.get());
  uint16_t crc = 0;
  ok = ok && FlashChecksum(0, uint32_t(image.size()), 0xFFFF, &crc) == 0 &&
       crc == Crc16::Update(image.data(), uint32_t(image.size()), 0xFFFF) && FlashRelease() == 0;
  if (TargetConnection::Current.openFlag) TargetConnection::Close();
  Point end = Now(chip.get());
  bool same = ChipSim::FlashContent(chip.get()).size() >= image.size() &&
              std::equal(image.begin(), image.end(), ChipSim::FlashContent(chip.get()).begin());
  ChipSim::Stop(chip.get());
  chip.reset();
  if (!ok || !same) return Fail(name + ": the pass failed or the flash does not hold the image");

  double passS = double(b.ns - a.ns) / 1e9;
  uint64_t lineBytes = b.lineBytes - a.lineBytes;
  double rawS = double(image.size()) * 10 / PLAIN_SPEED;
  double floorS = double(lineBytes) * 10 / speed + double(b.busyNs - a.busyNs) / 1e9;
  std::printf("%s_line_bytes %llu bytes\n", name.c_str(), (unsigned long long)lineBytes);
  std::printf("%s_pass %.3f s\n", name.c_str(), passS);
  std::printf("%s_pass_vs_raw_line_115200 %.3f ratio\n", name.c_str(), passS / rawS);
  std::printf("%s_pass_vs_floor %.3f ratio\n", name.c_str(), passS / floorS);
  std::printf("%s_update %.3f s\n", name.c_str(), double(end.ns) / 1e9);
  return 0;
}

// Instructions of one exchange made by send, from quiet to quiet.
template <class F>
uint64_t InstructionsOf(ChipSim::Chip* chip, F send) {
  uint64_t before = Now(chip).instructions;
  send();
  return Now(chip).instructions - before;
}

int Loops() {
  const uint32_t CRC_BYTES = 64 * 1024;
  const uint32_t PROGRAM_BYTES = FLASH_DATA_MAX;
  ChipSim::ChipPtr chip = NewChip();
  if (!chip) return 1;
  bool ok = OpenAt(chip.get(), PLAIN_SPEED) && Identify();
  uint16_t crc = 0;
  uint64_t crcLong = InstructionsOf(chip.get(), [&] { ok = ok && FlashChecksum(0, CRC_BYTES, 0xFFFF, &crc) == 0; });
  uint64_t crcEmpty = InstructionsOf(chip.get(), [&] { ok = ok && FlashChecksum(0, 0, 0xFFFF, &crc) == 0; });
  Bytes data(PROGRAM_BYTES);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
  uint64_t program = InstructionsOf(chip.get(), [&] { ok = ok && FlashProgram(0, data.data(), PROGRAM_BYTES) == 0; });
  // The same request refused before its data is touched: the line and the
  // decoding without the program path.
  uint64_t refused = InstructionsOf(
      chip.get(), [&] { ok = ok && FlashProgram(0xFFFFF000, data.data(), PROGRAM_BYTES) == FLASH_ERR_RANGE; });
  if (TargetConnection::Current.openFlag) TargetConnection::Close();
  ChipSim::Stop(chip.get());
  chip.reset();
  if (!ok) return Fail("the loop requests failed");
  std::printf("crc_loop %.2f instructions/byte\n", double(crcLong - crcEmpty) / CRC_BYTES);
  std::printf("program_path %.2f instructions/word\n", double(program - refused) / (PROGRAM_BYTES / 2));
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
    return Pass(argv[2], argv[3], uint32_t(std::strtoul(argv[4], nullptr, 10)),
                std::strcmp(argv[5], "compressed") == 0);
  }
  std::fprintf(stderr,
               "usage: pass_figures pass NAME IMAGE SPEED plain|compressed | loops | fastest | random FILE BYTES\n");
  return 2;
}
