// gps-chip-sim: runs one emulated GPS chip behind a pseudo-terminal until
// SIGINT or SIGTERM, or until a guard stops it (exit status 3).
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gps_version.h"
#include "sim/chip_sim.h"
#include "sim/flash/nor_flash.h"
#include "sim/mode_line.h"

namespace SimCommand {
namespace {

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_GUARD = 3;

volatile sig_atomic_t stopSignal = 0;

void OnSignal(int) {
  stopSignal = 1;
}

// Every option. Adding one: a value here, a row in OPTIONS, and its case
// in Apply.
enum OptionId {
  OPT_LINK,
  OPT_CHIP_ID,
  OPT_REF_CLOCK,
  OPT_CONFIG,
  OPT_CLOCK_CODE,
  OPT_VARIANT,
  OPT_BOOT_ROM_WORD,
  OPT_PART,
  OPT_SECOND_PART,
  OPT_BUS,
  OPT_FLASH,
  OPT_TRACE,
  OPT_REALTIME,
  OPT_REPORT_TIME,
  OPT_STUCK,
  OPT_ERASE_FAILS,
  OPT_ERASE_HANG_MS,
  OPT_DROP_TO_CHIP,
  OPT_DROP_FROM_CHIP,
  OPT_CORRUPT_TO_CHIP,
  OPT_CORRUPT_FROM_CHIP,
  OPT_SILENT_AFTER,
  OPT_POWER_LOSS_AFTER,
  OPT_LIST_PARTS,
  OPT_VERSION,
  OPT_HELP,
  OPT_CS_WAIT_STATES,
  OPT_START_MODE,
  OPT_MODE_SOCKET,
  OPT_POWER_LOSS_AT,
  OPT_POWER_LOSS_IN,
  OPT_POWER_LOSS_WHILE_BUSY,
  OPT_SEED,
};

// What an option takes.
enum ValueKind { SWITCH, NUMBER, TEXT };

struct OptionRow {
  OptionId id;
  const char* name;  // without "--"
  ValueKind kind;
  uint64_t max;       // the largest NUMBER
  const char* value;  // the value's name in --help
  const char* help;
  bool fault;  // listed under faults in --help
};

const uint64_t U32 = 0xFFFFFFFF;

// id, name, kind, largest number, value, help, fault
const OptionRow OPTIONS[] = {
    {OPT_LINK, "link", TEXT, 0, "PATH", "symlink to the pseudo-terminal for the host's --port", false},
    {OPT_CHIP_ID, "chip-id", NUMBER, 0xFF, "ID", "chip family 0x20, 0x22, 0x23, 0x30 (default) or 0x35", false},
    {OPT_REF_CLOCK, "ref-clock", NUMBER, U32, "HZ", "reference clock (default 26000000)", false},
    {OPT_CONFIG, "config", NUMBER, 0xFFFF, "VALUE", "CHIP_CONFIG value (default: follows from the reference clock)",
     false},
    {OPT_CLOCK_CODE, "clock-code", NUMBER, 0xFFFF, "VALUE",
     "CLOCK_CODE value (default: follows from the reference clock)", false},
    {OPT_VARIANT, "variant", NUMBER, 1, "0|1", "variant flag of a 0x30 chip (CHIP_CONFIG bit 6)", false},
    {OPT_BOOT_ROM_WORD, "boot-rom-word", NUMBER, U32, "VALUE",
     "word at 0x20000020 (default: as on a chip of the family)", false},
    {OPT_PART, "part", TEXT, 0, "NAME|ram|none|dead",
     "memory on chip select 0 (default AM29LV800BB; any case; --list-parts)", false},
    {OPT_SECOND_PART, "second-part", TEXT, 0, "NAME", "a different second chip on a 32-bit bus", false},
    {OPT_BUS, "bus", NUMBER, 32, "16|32", "chip select 0's bus width (default 16)", false},
    {OPT_FLASH, "flash", TEXT, 0, "FILE", "flash content: loaded at start if it exists, saved at exit", false},
    {OPT_TRACE, "trace", TEXT, 0, "FILE", "decoded protocol trace", false},
    {OPT_REALTIME, "realtime", SWITCH, 0, nullptr, "pace virtual time to the wall clock", false},
    {OPT_REPORT_TIME, "report-time", SWITCH, 0, nullptr,
     "print the chip's time by phase, idle time apart, and the update phases at exit", false},
    {OPT_CS_WAIT_STATES, "cs-wait-states", NUMBER, 15, "N",
     "wait states of each bus cycle in a chip-select window (default 3)", false},
    {OPT_START_MODE, "start-mode", TEXT, 0, "update|normal", "the GPS mode line at start (default update)", false},
    {OPT_MODE_SOCKET, "mode-socket", TEXT, 0, "PATH",
     "the GPS mode line's socket for gps-chip-sim-control (default LINK.mode)", false},
    {OPT_LIST_PARTS, "list-parts", SWITCH, 0, nullptr, "list the flash parts and exit", false},
    {OPT_VERSION, "version", SWITCH, 0, nullptr, "show the version and exit", false},
    {OPT_HELP, "help", SWITCH, 0, nullptr, "show this help and exit", false},
    {OPT_STUCK, "stuck", TEXT, 0, "OFFSET:MASK", "bits of MASK stay 1 at the flash offset", true},
    {OPT_ERASE_FAILS, "erase-fails", SWITCH, 0, nullptr, "every erase fails", true},
    {OPT_ERASE_HANG_MS, "erase-hang-ms", NUMBER, U32, "MS", "erases stay busy this long in wall-clock time", true},
    {OPT_DROP_TO_CHIP, "drop-to-chip", NUMBER, U32, "N", "drop the n-th byte to the chip", true},
    {OPT_DROP_FROM_CHIP, "drop-from-chip", NUMBER, U32, "N", "drop the n-th byte from the chip", true},
    {OPT_CORRUPT_TO_CHIP, "corrupt-to-chip", NUMBER, U32, "N", "flip the bits of the n-th byte to the chip", true},
    {OPT_CORRUPT_FROM_CHIP, "corrupt-from-chip", NUMBER, U32, "N", "flip the bits of the n-th byte from the chip",
     true},
    {OPT_SILENT_AFTER, "silent-after", NUMBER, U32, "N", "the chip sends nothing after n bytes", true},
    {OPT_POWER_LOSS_AFTER, "power-loss-after", NUMBER, U32, "N", "power loss after the chip received n bytes", true},
    {OPT_POWER_LOSS_AT, "power-loss-at", TEXT, 0, "MS", "power loss at MS ms of chip time (as --report-time counts)",
     true},
    {OPT_POWER_LOSS_IN, "power-loss-in", TEXT, 0, "PHASE:MS",
     "power loss at a random instant in the first MS ms of the erase, program or checksum phase", true},
    {OPT_POWER_LOSS_WHILE_BUSY, "power-loss-while-busy", SWITCH, 0, nullptr,
     "with --power-loss-in: MS counts only time a flash operation is under way", true},
    {OPT_SEED, "seed", NUMBER, UINT64_MAX, "N", "seeds that instant and what a cut-off operation leaves (default 1)",
     true},
};

struct Command {
  ChipSim::Options options;
  bool reportTime = false;
  bool listParts = false;
  bool version = false;
  bool help = false;
};

void PrintUsage(FILE* f) {
  fputs(
      "usage: gps-chip-sim --link PATH [options]\n"
      "Options take their value as --opt VALUE or --opt=VALUE.\n",
      f);
  for (bool faults : {false, true}) {
    if (faults) fputs("faults:\n", f);
    for (const OptionRow& row : OPTIONS) {
      if (row.fault != faults) continue;
      std::string head = std::string("  --") + row.name + (row.value ? std::string(" ") + row.value : "");
      fprintf(f, "%-34s %s\n", head.c_str(), row.help);
    }
  }
}

int UsageError(const std::string& text) {
  fprintf(stderr, "gps-chip-sim: %s\nTry 'gps-chip-sim --help' for more information.\n", text.c_str());
  return EXIT_USAGE;
}

bool ParseNumber(const char* text, uint64_t max, uint64_t* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != 0 || v > max || text[0] == '-') return false;
  *out = v;
  return true;
}

// Milliseconds with up to six decimals, as nanoseconds; false if not.
bool ParseMilliseconds(const std::string& text, uint64_t* ns) {
  size_t dot = text.find('.');
  std::string whole = text.substr(0, dot), fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  uint64_t ms = 0, part = 0;
  if (fraction.size() > 6 || !ParseNumber(whole.c_str(), UINT64_MAX / 1000000, &ms)) return false;
  if (!fraction.empty() &&
      (fraction.find_first_not_of("0123456789") != std::string::npos || !ParseNumber(fraction.c_str(), 999999, &part)))
    return false;
  for (size_t i = fraction.size(); i < 6; i++) part *= 10;
  *ns = ms * 1000000 + part;
  return *ns != 0;
}

bool ParsePowerLossIn(const std::string& text, ChipSim::Faults* f) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  f->powerLossPhase = text.substr(0, colon);
  return ParseMilliseconds(text.substr(colon + 1), &f->powerLossSpanNs);
}

bool ParseStuck(const char* text, ChipSim::Faults* f) {
  std::string s(text);
  size_t colon = s.find(':');
  uint64_t offset = 0, mask = 0;
  if (colon == std::string::npos || !ParseNumber(s.substr(0, colon).c_str(), U32, &offset) ||
      !ParseNumber(s.substr(colon + 1).c_str(), 0xFFFF, &mask))
    return false;
  f->stuck = true;
  f->stuckAddress = uint32_t(offset);
  f->stuckMask = uint16_t(mask);
  return true;
}

// Stores one option's value (number: n; text: value). False for a value
// the option cannot take.
bool Apply(const OptionRow& row, uint64_t n, const char* value, Command* c) {
  ChipSim::Options& o = c->options;
  ChipSim::Faults& f = o.faults;
  switch (row.id) {
    case OPT_LINK:
      o.linkPath = value;
      break;
    case OPT_CHIP_ID:
      o.chipId = uint8_t(n);
      break;
    case OPT_REF_CLOCK:
      o.refClockHz = uint32_t(n);
      break;
    case OPT_CONFIG:
      o.config = int32_t(n);
      break;
    case OPT_CLOCK_CODE:
      o.clockCode = int32_t(n);
      break;
    case OPT_VARIANT:
      o.variant = int(n);
      break;
    case OPT_BOOT_ROM_WORD:
      o.bootRomWord = uint32_t(n);
      break;
    case OPT_PART:
      o.part = value;
      break;
    case OPT_SECOND_PART:
      o.secondPart = value;
      break;
    case OPT_BUS:
      o.busWidth = int(n);
      return n == 16 || n == 32;
    case OPT_FLASH:
      o.flashFile = value;
      break;
    case OPT_TRACE:
      o.traceFile = value;
      break;
    case OPT_REALTIME:
      o.realtime = true;
      break;
    case OPT_REPORT_TIME:
      c->reportTime = true;
      break;
    case OPT_STUCK:
      return ParseStuck(value, &f);
    case OPT_ERASE_FAILS:
      f.eraseFails = true;
      break;
    case OPT_ERASE_HANG_MS:
      f.eraseHangMs = uint32_t(n);
      break;
    case OPT_DROP_TO_CHIP:
      f.dropToChip = uint32_t(n);
      break;
    case OPT_DROP_FROM_CHIP:
      f.dropFromChip = uint32_t(n);
      break;
    case OPT_CORRUPT_TO_CHIP:
      f.corruptToChip = uint32_t(n);
      break;
    case OPT_CORRUPT_FROM_CHIP:
      f.corruptFromChip = uint32_t(n);
      break;
    case OPT_SILENT_AFTER:
      f.silentAfter = uint32_t(n);
      break;
    case OPT_POWER_LOSS_AFTER:
      f.powerLossAfter = uint32_t(n);
      break;
    case OPT_LIST_PARTS:
      c->listParts = true;
      break;
    case OPT_VERSION:
      c->version = true;
      break;
    case OPT_HELP:
      c->help = true;
      break;
    case OPT_CS_WAIT_STATES:
      o.csWaitStates = uint32_t(n);
      break;
    case OPT_START_MODE:
      o.startInUpdateMode = strcmp(value, "update") == 0;
      return o.startInUpdateMode || strcmp(value, "normal") == 0;
    case OPT_MODE_SOCKET:
      o.modeSocket = value;
      break;
    case OPT_POWER_LOSS_AT:
      return ParseMilliseconds(value, &f.powerLossAtNs);
    case OPT_POWER_LOSS_IN:
      return ParsePowerLossIn(value, &f);
    case OPT_POWER_LOSS_WHILE_BUSY:
      f.powerLossFlashBusy = true;
      break;
    case OPT_SEED:
      f.seed = n;
      break;
  }
  return true;
}

const OptionRow* FindOption(const std::string& name) {
  for (const OptionRow& row : OPTIONS) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// Fills *c from the command line. -1 to go on, else the exit status (a
// usage error already printed).
int ParseArgs(int argc, char** argv, Command* c) {
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg.compare(0, 2, "--") != 0) return UsageError("unexpected argument '" + arg + "'");
    size_t equals = arg.find('=');
    std::string written = arg.substr(0, equals);
    const OptionRow* row = FindOption(written.substr(2));
    if (!row) return UsageError("unknown option '" + written + "'");
    if (row->kind == SWITCH) {
      if (equals != std::string::npos) return UsageError("option '" + written + "' takes no value");
      Apply(*row, 0, nullptr, c);
      continue;
    }
    const char* value = equals != std::string::npos ? argv[i] + equals + 1 : i + 1 < argc ? argv[++i] : nullptr;
    if (!value) return UsageError("option '" + written + "' needs a value");
    uint64_t n = 0;
    bool ok = *value != '\0' && (row->kind != NUMBER || ParseNumber(value, row->max, &n));
    if (!ok || !Apply(*row, n, value, c)) {
      return UsageError("option '" + written + "' cannot take '" + value + "' (" + row->value + ")");
    }
  }
  return -1;
}

bool IsMemoryWord(const std::string& name) {
  return name == "ram" || name == "none" || name == "dead";
}

// Gives a part name its catalogue spelling, whatever case it was written
// in; false for a name that is no part.
bool CanonicalPart(std::string* name) {
  if (name->empty()) return true;
  const char* spelling = nullptr;
  for (const char* word : {"ram", "none", "dead"}) {
    if (strcasecmp(name->c_str(), word) == 0) spelling = word;
  }
  for (int i = 0; i < NorFlash::PART_COUNT; i++) {
    if (strcasecmp(name->c_str(), NorFlash::PARTS[i].name) == 0) spelling = NorFlash::PARTS[i].name;
  }
  if (spelling) *name = spelling;
  return spelling != nullptr;
}

void ListParts() {
  printf("%-14s %-10s %-6s %-6s %9s  %s\n", "part", "maker", "maker", "device", "bytes", "command set");
  for (int i = 0; i < NorFlash::PART_COUNT; i++) {
    const NorFlash::Part& p = NorFlash::PARTS[i];
    printf("%-14s %-10s 0x%04X 0x%04X %9u  %s\n", p.name, p.maker, p.makerId, p.deviceId, p.size,
           p.commandSet == 'A' ? "unlock cycles" : "status register");
  }
}

// A flash file whose size is not the flash's is loaded as far as it goes
// (and saved at the flash's size): worth a warning.
void WarnFlashFileSize(const ChipSim::Options& o) {
  struct stat st;
  if (o.flashFile.empty() || IsMemoryWord(o.part) || stat(o.flashFile.c_str(), &st) != 0) return;
  const NorFlash::Part* first = NorFlash::FindPart(o.part);
  const NorFlash::Part* second =
      o.busWidth == 32 ? NorFlash::FindPart(o.secondPart.empty() ? o.part : o.secondPart) : nullptr;
  if (!first || (o.busWidth == 32 && !second)) return;
  uint64_t size = uint64_t(first->size) + (second ? second->size : 0);
  if (uint64_t(st.st_size) == size) return;
  fprintf(stderr, "gps-chip-sim: warning: %s is %llu bytes, but the flash holds %llu\n", o.flashFile.c_str(),
          (unsigned long long)st.st_size, (unsigned long long)size);
}

// A link to a pseudo-terminal that still exists belongs to an emulator
// that is still running (a pseudo-terminal goes when its master closes):
// the command does not take it over. A link whose pseudo-terminal is gone
// is stale, and replaced.
bool ServedLink(const std::string& link, std::string* error) {
  char target[256];
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n < 0) return false;
  target[n] = 0;
  const char PTS[] = "/dev/pts/";
  if (std::strncmp(target, PTS, sizeof PTS - 1) != 0 || access(target, F_OK) != 0) return false;
  *error = link + " is the link of another emulator that is still running (its pseudo-terminal " + target + " is open)";
  return true;
}

// The settings, checked. -1 to go on, else the exit status.
int CheckCommand(Command* c) {
  ChipSim::Options& o = c->options;
  if (!CanonicalPart(&o.part)) return UsageError("unknown part '" + o.part + "' (--list-parts lists them)");
  if (!CanonicalPart(&o.secondPart)) return UsageError("unknown part '" + o.secondPart + "' (--list-parts lists them)");
  if (o.linkPath.empty()) return UsageError("--link PATH is required");
  std::string served;
  if (ServedLink(o.linkPath, &served)) {
    fprintf(stderr, "gps-chip-sim: %s\n", served.c_str());
    return EXIT_USAGE;
  }
  WarnFlashFileSize(o);
  // The mode line's socket beside the link, where its path fits a socket
  // address; else the chip runs without one (and says so).
  std::string beside = o.linkPath + ".mode";
  if (o.modeSocket.empty() && ModeLine::PathFits(beside))
    o.modeSocket = beside;
  else if (o.modeSocket.empty())
    fprintf(stderr, "gps-chip-sim: %s is too long for a socket: no GPS mode line (see --mode-socket)\n",
            beside.c_str());
  return -1;
}

int Run(int argc, char** argv) {
  Command command;
  int status = ParseArgs(argc, argv, &command);
  if (status >= 0) return status;
  if (command.help || command.version || command.listParts) {
    if (command.help)
      PrintUsage(stdout);
    else if (command.version)
      puts("gps-chip-sim " GPS_VERSION);
    else
      ListParts();
    return 0;
  }
  status = CheckCommand(&command);
  if (status >= 0) return status;
  const ChipSim::Options& options = command.options;
  std::string error;
  ChipSim::ChipPtr chip = ChipSim::Create(options, &error);
  if (!chip) {
    fprintf(stderr, "gps-chip-sim: %s\n", error.c_str());
    return EXIT_USAGE;
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGPIPE, SIG_IGN);
  ChipSim::Start(chip.get());
  printf("gps-chip-sim: %s -> %s\n", options.linkPath.c_str(), ChipSim::HostPath(chip.get()));
  fflush(stdout);
  while (!stopSignal && !ChipSim::Halted(chip.get())) usleep(20000);
  ChipSim::Stop(chip.get());
  ChipSim::GuardReport guard = ChipSim::Guard(chip.get());
  if (guard.hit) fprintf(stderr, "gps-chip-sim: %s\n", ChipSim::FormatGuard(guard).c_str());
  if (command.reportTime) {
    printf("virtual time: %s\n", ChipSim::TimeByPhase(chip.get()).c_str());
    std::string phases = ChipSim::UpdatePhaseTimes(chip.get());
    if (!phases.empty()) printf("update phases: %s\n", phases.c_str());
  }
  chip.reset();
  return guard.hit ? EXIT_GUARD : 0;
}

}  // namespace
}  // namespace SimCommand

int main(int argc, char** argv) {
  return SimCommand::Run(argc, argv);
}
