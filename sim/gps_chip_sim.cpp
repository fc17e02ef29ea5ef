// gps-chip-sim: runs one emulated GPS chip behind a pseudo-terminal until
// SIGINT or SIGTERM, or until a guard stops it (exit status 3).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chip_sim.h"

namespace SimCommand {
namespace {

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_GUARD = 3;

volatile sig_atomic_t stopSignal = 0;

void OnSignal(int) { stopSignal = 1; }

const char* const USAGE =
    "usage: gps-chip-sim --link PATH [options]\n"
    "  --link PATH             symlink to the pseudo-terminal for the host's --port\n"
    "  --chip-id ID            chip family 0x20, 0x22, 0x23, 0x30 (default) or 0x35\n"
    "  --ref-clock HZ          reference clock (default 26000000)\n"
    "  --config VALUE          CHIP_CONFIG value (default: follows from the reference clock)\n"
    "  --clock-code VALUE      CLOCK_CODE value (default: follows from the reference clock)\n"
    "  --variant 0|1           variant flag of a 0x30 chip (CHIP_CONFIG bit 6)\n"
    "  --boot-rom-word VALUE   word at 0x20000020 (default: as on a chip of the family)\n"
    "  --part NAME|ram|none|dead  memory on chip select 0 (default AM29LV800BB)\n"
    "  --second-part NAME      a different second chip on a 32-bit bus\n"
    "  --bus 16|32             chip select 0's bus width (default 16)\n"
    "  --flash FILE            flash content: loaded at start if it exists, saved at exit\n"
    "  --trace FILE            decoded protocol trace\n"
    "  --realtime              pace virtual time to the wall clock\n"
    "  --report-time           print virtual time by phase at exit\n"
    "faults:\n"
    "  --stuck OFFSET:MASK     bits of MASK stay 1 at the flash offset\n"
    "  --erase-fails           every erase fails\n"
    "  --erase-hang-ms MS      erases stay busy this long in wall-clock time\n"
    "  --drop-to-chip N, --drop-from-chip N        drop the n-th byte\n"
    "  --corrupt-to-chip N, --corrupt-from-chip N  flip the bits of the n-th byte\n"
    "  --silent-after N        the chip sends nothing after n bytes\n"
    "  --power-loss-after N    power loss after the chip received n bytes\n"
    "  --help\n";

bool ParseNumber(const char* text, uint64_t max, uint64_t* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != 0 || v > max) return false;
  *out = v;
  return true;
}

// Options that take a number, and where it goes.
struct NumberOption {
  const char* flag;
  uint64_t max;
};

const NumberOption NUMBER_OPTIONS[] = {
    // flag                 largest value
    {"--chip-id", 0xFF},
    {"--ref-clock", 0xFFFFFFFF},
    {"--config", 0xFFFF},
    {"--clock-code", 0xFFFF},
    {"--variant", 1},
    {"--boot-rom-word", 0xFFFFFFFF},
    {"--bus", 32},
    {"--erase-hang-ms", 0xFFFFFFFF},
    {"--drop-to-chip", 0xFFFFFFFF},
    {"--drop-from-chip", 0xFFFFFFFF},
    {"--corrupt-to-chip", 0xFFFFFFFF},
    {"--corrupt-from-chip", 0xFFFFFFFF},
    {"--silent-after", 0xFFFFFFFF},
    {"--power-loss-after", 0xFFFFFFFF},
};

const NumberOption* FindNumberOption(const std::string& flag) {
  for (const NumberOption& o : NUMBER_OPTIONS)
    if (flag == o.flag) return &o;
  return nullptr;
}

void SetNumber(ChipSim::Options& o, const std::string& flag, uint64_t v) {
  ChipSim::Faults& f = o.faults;
  if (flag == "--chip-id") o.chipId = uint8_t(v);
  else if (flag == "--ref-clock") o.refClockHz = uint32_t(v);
  else if (flag == "--config") o.config = int32_t(v);
  else if (flag == "--clock-code") o.clockCode = int32_t(v);
  else if (flag == "--variant") o.variant = int(v);
  else if (flag == "--boot-rom-word") o.bootRomWord = uint32_t(v);
  else if (flag == "--bus") o.busWidth = int(v);
  else if (flag == "--erase-hang-ms") f.eraseHangMs = uint32_t(v);
  else if (flag == "--drop-to-chip") f.dropToChip = uint32_t(v);
  else if (flag == "--drop-from-chip") f.dropFromChip = uint32_t(v);
  else if (flag == "--corrupt-to-chip") f.corruptToChip = uint32_t(v);
  else if (flag == "--corrupt-from-chip") f.corruptFromChip = uint32_t(v);
  else if (flag == "--silent-after") f.silentAfter = uint32_t(v);
  else if (flag == "--power-loss-after") f.powerLossAfter = uint32_t(v);
}

bool ParseStuck(const char* text, ChipSim::Faults* f) {
  std::string s(text);
  size_t colon = s.find(':');
  uint64_t offset = 0, mask = 0;
  if (colon == std::string::npos || !ParseNumber(s.substr(0, colon).c_str(), 0xFFFFFFFF, &offset) ||
      !ParseNumber(s.substr(colon + 1).c_str(), 0xFFFF, &mask))
    return false;
  f->stuck = true;
  f->stuckAddress = uint32_t(offset);
  f->stuckMask = uint16_t(mask);
  return true;
}

// Fills the options from the command line; false (with a message printed)
// on a bad or missing argument.
bool ParseArgs(int argc, char** argv, ChipSim::Options* o, bool* reportTime, bool* help) {
  for (int i = 1; i < argc; i++) {
    std::string flag = argv[i];
    if (flag == "--help") return *help = true;
    if (flag == "--realtime") { o->realtime = true; continue; }
    if (flag == "--report-time") { *reportTime = true; continue; }
    if (flag == "--erase-fails") { o->faults.eraseFails = true; continue; }
    if (i + 1 >= argc) {
      fprintf(stderr, "gps-chip-sim: %s needs a value\n", flag.c_str());
      return false;
    }
    const char* value = argv[++i];
    const NumberOption* n = FindNumberOption(flag);
    uint64_t v = 0;
    if (n && !ParseNumber(value, n->max, &v)) {
      fprintf(stderr, "gps-chip-sim: bad value for %s: %s\n", flag.c_str(), value);
      return false;
    }
    if (n) SetNumber(*o, flag, v);
    else if (flag == "--link") o->linkPath = value;
    else if (flag == "--part") o->part = value;
    else if (flag == "--second-part") o->secondPart = value;
    else if (flag == "--flash") o->flashFile = value;
    else if (flag == "--trace") o->traceFile = value;
    else if (flag == "--stuck" && !ParseStuck(value, &o->faults)) {
      fprintf(stderr, "gps-chip-sim: --stuck wants OFFSET:MASK\n");
      return false;
    } else if (flag != "--stuck") {
      fprintf(stderr, "gps-chip-sim: unknown option %s\n", flag.c_str());
      return false;
    }
  }
  if (o->linkPath.empty()) {
    fprintf(stderr, "gps-chip-sim: --link PATH is required\n");
    return false;
  }
  return true;
}

int Run(int argc, char** argv) {
  ChipSim::Options options;
  bool reportTime = false, help = false;
  if (!ParseArgs(argc, argv, &options, &reportTime, &help) || help) {
    fputs(USAGE, help ? stdout : stderr);
    return help ? 0 : EXIT_USAGE;
  }
  std::string error;
  ChipSim::Chip* chip = ChipSim::Create(options, &error);
  if (!chip) {
    fprintf(stderr, "gps-chip-sim: %s\n", error.c_str());
    return EXIT_USAGE;
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGPIPE, SIG_IGN);
  ChipSim::Start(chip);
  printf("gps-chip-sim: %s -> %s\n", options.linkPath.c_str(), ChipSim::HostPath(chip));
  fflush(stdout);
  while (!stopSignal && !ChipSim::Halted(chip)) usleep(20000);
  ChipSim::Stop(chip);
  ChipSim::GuardReport guard = ChipSim::Guard(chip);
  if (guard.hit) fprintf(stderr, "gps-chip-sim: %s\n", ChipSim::FormatGuard(guard).c_str());
  if (reportTime) printf("virtual time: %s\n", ChipSim::TimeByPhase(chip).c_str());
  ChipSim::Destroy(chip);
  return guard.hit ? EXIT_GUARD : 0;
}

}  // namespace
}  // namespace SimCommand

int main(int argc, char** argv) { return SimCommand::Run(argc, argv); }
