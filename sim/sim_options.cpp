// gps-chip-sim's option table and what is made from it: the parser, the
// --help text and the bash completion script.
#include "sim/sim_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/flash/nor_flash.h"

namespace SimCommand {
namespace {

// What an option takes.
enum ValueKind { SWITCH, NUMBER, TEXT };

// What bash completes after an option that takes a value.
enum Completion { NOTHING, FILES, PARTS, WORDS };

// The limit for options stored in 32 bits; ParseNumber enforces it, so the handlers' casts to
// uint32_t lose nothing.
const uint64_t U32 = 0xFFFFFFFF;

// Parses the whole text as one unsigned number, in decimal, 0x hexadecimal or, with a leading 0,
// octal: "010" is 8. On failure *out keeps its old value.
bool ParseNumber(const char* text, uint64_t max, uint64_t* out) {
  char* end = nullptr;
  // strtoull sets errno only on overflow and never clears it, so a stale value from an earlier
  // call would make a good number look bad.
  errno = 0;
  unsigned long long v = strtoull(text, &end, 0);
  // end == text means no digits were found, and a nonzero *end means trailing characters, as in
  // "12x". The minus sign needs its own test because strtoull accepts "-1" and wraps it to a huge
  // value.
  if (errno != 0 || end == text || *end != 0 || v > max || text[0] == '-') return false;
  *out = v;
  return true;
}

// Milliseconds with up to six decimals, as nanoseconds; false if not.
bool ParseMilliseconds(const std::string& text, uint64_t* ns) {
  size_t dot = text.find('.');
  // Without a dot, find gives npos and substr(0, npos) takes the entire text as the whole part.
  std::string whole = text.substr(0, dot), fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  uint64_t ms = 0, part = 0;
  // The limit on the whole part keeps its multiplication by 1000000 below from overflowing. More
  // than six decimals would be finer than a nanosecond and are refused, not rounded.
  if (fraction.size() > 6 || !ParseNumber(whole.c_str(), UINT64_MAX / 1000000, &ms)) return false;
  if (!fraction.empty() &&
      (fraction.find_first_not_of("0123456789") != std::string::npos || !ParseNumber(fraction.c_str(), 999999, &part)))
    return false;
  // Scales the fraction to six digits: for "1.5", part goes from 5 to 500000, and the result is
  // 1500000 ns.
  for (size_t i = fraction.size(); i < 6; i++) part *= 10;
  *ns = ms * 1000000 + part;
  // Zero is refused, though *ns has been written by then.
  return *ns != 0;
}

// Splits at the first colon: "erase:250" stores the phase "erase" and a span of 250000000 ns. The
// phase is stored before the time is parsed, so a bad time leaves it set; ParseArgs then gives up
// with a usage error.
bool ParsePowerLossIn(const std::string& text, ChipSim::Faults* f) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  f->powerLossPhase = text.substr(0, colon);
  return ParseMilliseconds(text.substr(colon + 1), &f->powerLossSpanNs);
}

// Takes OFFSET:MASK, such as "0x1000:0x0004", with the offset limited to 32 bits and the mask to
// 16. The fault is stored only once both halves have parsed, so a refused value changes nothing in
// f.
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

using Handler = bool (*)(Command& c, uint64_t n, const char* text);

// One option: everything the parser, --help and the completion need. The
// handler stores the value (number: n; text: text) and returns false for a
// value the option cannot take.
struct OptionRow {
  // FindOption compares this with the exact text after the dashes, so it must be unique in the
  // table; of two equal names only the first would be found.
  const char* name;  // without "--"
  ValueKind kind;
  // Read for NUMBER rows alone. ParseArgs checks it before calling the handler, which therefore
  // only needs to test what a plain upper limit cannot express, such as a bus width of 16 or 32.
  uint64_t max;       // the largest NUMBER
  // Null for a SWITCH. Every other row needs a string, because ParseArgs appends it to the message
  // for a refused value.
  const char* value;  // the value's name in --help
  const char* help;
  bool fault;  // listed under faults in --help
  Completion completion;
  // Separated by spaces, and must not be null for WORDS, since CompletionWords turns it into a
  // std::string.
  const char* words;  // the values bash offers, for WORDS
  // Called with n = 0 and a null text for a SWITCH, so a switch's handler must not read the text.
  // For TEXT, n is 0 as well.
  Handler apply;
};

// Returns a reference, so what the table's handlers assign lands in the caller's Command and not
// in a copy.
ChipSim::Options& O(Command& c) {
  return c.options;
}

ChipSim::Faults& F(Command& c) {
  return c.options.faults;
}

// name, kind, largest number, value, help, fault, completion, words, handler
const OptionRow OPTIONS[] = {
    {"link", TEXT, 0, "PATH", "symlink to the pseudo-terminal for the host's --port", false, FILES, nullptr,
     [](Command& c, uint64_t, const char* t) { return O(c).linkPath = t, true; }},
    {"chip-id", NUMBER, 0xFF, "ID", "chip family 0x20, 0x22, 0x23, 0x30 (default) or 0x35", false, WORDS,
     "0x20 0x22 0x23 0x30 0x35", [](Command& c, uint64_t n, const char*) { return O(c).chipId = uint8_t(n), true; }},
    {"ref-clock", NUMBER, U32, "HZ", "reference clock (default 26000000)", false, NOTHING, nullptr,
     [](Command& c, uint64_t n, const char*) { return O(c).refClockHz = uint32_t(n), true; }},
    {"config", NUMBER, 0xFFFF, "VALUE", "CHIP_CONFIG value (default: follows from the reference clock)", false, NOTHING,
     nullptr, [](Command& c, uint64_t n, const char*) { return O(c).config = int32_t(n), true; }},
    {"clock-code", NUMBER, 0xFFFF, "VALUE", "CLOCK_CODE value (default: follows from the reference clock)", false,
     NOTHING, nullptr, [](Command& c, uint64_t n, const char*) { return O(c).clockCode = int32_t(n), true; }},
    {"variant", NUMBER, 1, "0|1", "variant flag of a 0x30 chip (CHIP_CONFIG bit 6)", false, WORDS, "0 1",
     [](Command& c, uint64_t n, const char*) { return O(c).variant = int(n), true; }},
    {"boot-rom-word", NUMBER, U32, "VALUE", "word at 0x20000020 (default: as on a chip of the family)", false, NOTHING,
     nullptr, [](Command& c, uint64_t n, const char*) { return O(c).bootRomWord = uint32_t(n), true; }},
    {"part", TEXT, 0, "NAME|ram|none|dead", "memory on chip select 0 (default AM29LV800BB; any case; --list-parts)",
     false, PARTS, nullptr, [](Command& c, uint64_t, const char* t) { return O(c).part = t, true; }},
    {"second-part", TEXT, 0, "NAME", "a different second flash device on a 32-bit bus", false, PARTS, nullptr,
     [](Command& c, uint64_t, const char* t) { return O(c).secondPart = t, true; }},
    {"bus", NUMBER, 32, "16|32", "chip select 0's bus width (default 16)", false, WORDS, "16 32",
     [](Command& c, uint64_t n, const char*) { return O(c).busWidth = int(n), n == 16 || n == 32; }},
    {"flash", TEXT, 0, "FILE", "flash content: loaded at start if it exists, saved at exit", false, FILES, nullptr,
     [](Command& c, uint64_t, const char* t) { return O(c).flashFile = t, true; }},
    {"resize-flash", SWITCH, 0, nullptr,
     "take a flash file of another size: loaded as far as it goes, saved at the flash's size", false, NOTHING, nullptr,
     [](Command& c, uint64_t, const char*) { return O(c).resizeFlash = true; }},
    {"trace", TEXT, 0, "FILE", "decoded protocol trace", false, FILES, nullptr,
     [](Command& c, uint64_t, const char* t) { return O(c).traceFile = t, true; }},
    {"virtual-time", SWITCH, 0, nullptr,
     "run as fast as the host allows, the line faster than its baud rate (tests, benchmarks); "
     "default: the line at its baud rate in real time",
     false, NOTHING, nullptr, [](Command& c, uint64_t, const char*) { return !(O(c).realtime = false); }},
    {"report-time", SWITCH, 0, nullptr,
     "print the chip's time by phase, idle time apart, and the update phases at exit", false, NOTHING, nullptr,
     [](Command& c, uint64_t, const char*) { return c.reportTime = true; }},
    {"cs-wait-states", NUMBER, 15, "N", "wait states of each bus cycle in a chip-select window (default 3)", false,
     NOTHING, nullptr, [](Command& c, uint64_t n, const char*) { return O(c).csWaitStates = uint32_t(n), true; }},
    {"start-mode", TEXT, 0, "update|normal", "the GPS mode line at start (default update)", false, WORDS,
     "update normal",
     [](Command& c, uint64_t, const char* t) {
       // The flag is set before the value is checked: "update" makes it true, "normal" makes it
       // false and is accepted by the second comparison, and other text also makes it false but is
       // refused.
       O(c).startInUpdateMode = strcmp(t, "update") == 0;
       return O(c).startInUpdateMode || strcmp(t, "normal") == 0;
     }},
    {"mode-socket", TEXT, 0, "PATH", "the GPS mode line's socket for gps-chip-sim-control (default LINK.mode)", false,
     FILES, nullptr, [](Command& c, uint64_t, const char* t) { return O(c).modeSocket = t, true; }},
    {"list-parts", SWITCH, 0, nullptr, "list the flash parts and exit", false, NOTHING, nullptr,
     [](Command& c, uint64_t, const char*) { return c.listParts = true; }},
    {"bash-completion", SWITCH, 0, nullptr, "print the bash completion script and exit", false, NOTHING, nullptr,
     [](Command& c, uint64_t, const char*) { return c.bashCompletion = true; }},
    {"version", SWITCH, 0, nullptr, "show the version and exit", false, NOTHING, nullptr,
     [](Command& c, uint64_t, const char*) { return c.version = true; }},
    {"help", SWITCH, 0, nullptr, "show this help and exit (also -h)", false, NOTHING, nullptr,
     [](Command& c, uint64_t, const char*) { return c.help = true; }},
    {"stuck", TEXT, 0, "OFFSET:MASK", "bits of MASK stay 1 at the flash offset", true, NOTHING, nullptr,
     [](Command& c, uint64_t, const char* t) { return ParseStuck(t, &F(c)); }},
    {"erase-fails", SWITCH, 0, nullptr, "every erase fails", true, NOTHING, nullptr,
     [](Command& c, uint64_t, const char*) { return F(c).eraseFails = true; }},
    {"erase-hang-ms", NUMBER, U32, "MS", "erases stay busy this long in wall-clock time", true, NOTHING, nullptr,
     [](Command& c, uint64_t n, const char*) { return F(c).eraseHangMs = uint32_t(n), true; }},
    {"drop-to-chip", NUMBER, U32, "N", "drop the n-th byte to the chip", true, NOTHING, nullptr,
     [](Command& c, uint64_t n, const char*) { return F(c).dropToChip = uint32_t(n), true; }},
    {"drop-from-chip", NUMBER, U32, "N", "drop the n-th byte from the chip", true, NOTHING, nullptr,
     [](Command& c, uint64_t n, const char*) { return F(c).dropFromChip = uint32_t(n), true; }},
    {"corrupt-to-chip", NUMBER, U32, "N", "flip the bits of the n-th byte to the chip", true, NOTHING, nullptr,
     [](Command& c, uint64_t n, const char*) { return F(c).corruptToChip = uint32_t(n), true; }},
    {"corrupt-from-chip", NUMBER, U32, "N", "flip the bits of the n-th byte from the chip", true, NOTHING, nullptr,
     [](Command& c, uint64_t n, const char*) { return F(c).corruptFromChip = uint32_t(n), true; }},
    {"silent-after", NUMBER, U32, "N", "the chip sends nothing after n bytes", true, NOTHING, nullptr,
     [](Command& c, uint64_t n, const char*) { return F(c).silentAfter = uint32_t(n), true; }},
    {"power-loss-after", NUMBER, U32, "N", "power loss after the chip received n bytes", true, NOTHING, nullptr,
     [](Command& c, uint64_t n, const char*) { return F(c).powerLossAfter = uint32_t(n), true; }},
    {"power-loss-at", TEXT, 0, "MS", "power loss at MS ms of chip time (as --report-time counts)", true, NOTHING,
     nullptr, [](Command& c, uint64_t, const char* t) { return ParseMilliseconds(t, &F(c).powerLossAtNs); }},
    {"power-loss-in", TEXT, 0, "PHASE:MS",
     "power loss at a random instant in the first MS ms of the erase, program or checksum phase", true, WORDS,
     "erase: program: checksum:", [](Command& c, uint64_t, const char* t) { return ParsePowerLossIn(t, &F(c)); }},
    {"power-loss-while-busy", SWITCH, 0, nullptr,
     "with --power-loss-in: MS counts only time a flash operation is under way", true, NOTHING, nullptr,
     [](Command& c, uint64_t, const char*) { return F(c).powerLossFlashBusy = true; }},
    {"seed", NUMBER, UINT64_MAX, "N", "seeds that instant and what a cut-off operation leaves (default 1)", true,
     NOTHING, nullptr, [](Command& c, uint64_t n, const char*) { return F(c).seed = n, true; }},
};

// The match is exact and case-sensitive, and abbreviations are not accepted. The pointer refers to
// the static table, so it stays valid; null means there is no such option.
const OptionRow* FindOption(const std::string& name) {
  for (const OptionRow& row : OPTIONS) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// The words bash offers after an option, or "" when it offers none.
std::string CompletionWords(const OptionRow& row) {
  if (row.completion == WORDS) return row.words;
  if (row.completion != PARTS) return "";
  std::string words = "ram none dead";
  // The names come from the flash part table itself, so a part added there is offered here without
  // further change.
  for (int i = 0; i < NorFlash::PART_COUNT; i++) words += std::string(" ") + NorFlash::PARTS[i].name;
  return words;
}

}  // namespace

// Returns the exit status so that ParseArgs can report a problem and leave in one statement.
int UsageError(const std::string& text) {
  fprintf(stderr, "gps-chip-sim: %s\nTry 'gps-chip-sim --help' for more information.\n", text.c_str());
  return EXIT_USAGE;
}

void PrintUsage(FILE* f) {
  fputs(
      "Usage: gps-chip-sim --link PATH [OPTION]...\n"
      "\n"
      "Emulates the GPS receiver chip (processor, boot ROM, UART, flash) behind a\n"
      "pseudo-terminal that PATH links to, until SIGINT or SIGTERM. Its line runs\n"
      "at the baud rate in real time unless --virtual-time is given.\n"
      "Options take their value as --opt VALUE or --opt=VALUE.\n"
      "\n",
      f);
  // Goes through the table twice, ordinary options first and faults second, so a row's flag
  // decides its section and its place in the table decides the order within it.
  for (bool faults : {false, true}) {
    if (faults) fputs("\nFaults:\n", f);
    for (const OptionRow& row : OPTIONS) {
      if (row.fault != faults) continue;
      std::string head = std::string("  --") + row.name + (row.value ? std::string(" ") + row.value : "");
      // Pads the option and its value to 34 columns. A longer head is not cut; it merely pushes
      // its help text to the right.
      fprintf(f, "%-34s %s\n", head.c_str(), row.help);
    }
  }
  fputs(
      "\nExit status: 0 when stopped by a signal, 1 when the flash file could not be\n"
      "saved, 2 for a usage error or a refusal at start, 3 when a guard stopped the chip.\n",
      f);
}

void PrintBashCompletion(FILE* f) {
  fputs(
      "# bash completion for gps-chip-sim, printed by gps-chip-sim --bash-completion\n"
      "_gps_chip_sim() {\n"
      "  local cur prev words cword\n"
      "  _init_completion || return\n"
      "  case $prev in\n",
      f);
  // Gathered in one pass over the table: options completed with file names, options with a value
  // but nothing to offer, and all options, for when a new option is being typed.
  std::string files, bare, all;
  for (const OptionRow& row : OPTIONS) {
    std::string option = std::string("--") + row.name;
    all += (all.empty() ? "" : " ") + option;
    // A switch takes no value, so the word after it is completed as another option and it needs no
    // case of its own.
    if (row.kind == SWITCH) continue;
    // Options with words get a case arm each, printed at once; the others are collected and share
    // an arm after the loop. The words end up between single quotes in the script, so none may
    // contain a single quote.
    std::string words = CompletionWords(row);
    if (!words.empty())
      fprintf(f, "    %s)\n      COMPREPLY=($(compgen -W '%s' -- \"$cur\"))\n      return ;;\n", option.c_str(),
              words.c_str());
    else if (row.completion == FILES)
      files += (files.empty() ? "" : "|") + option;
    else
      bare += (bare.empty() ? "" : "|") + option;
  }
  // The names are joined with "|" into one case pattern, such as "--link|--flash". Both this list
  // and the next must hold at least one option: an empty one would print an arm without a pattern,
  // which bash rejects as a syntax error.
  fprintf(f, "    %s)\n      _filedir\n      return ;;\n", files.c_str());
  // This arm returns without suggestions; otherwise the script would go on to offer option names
  // where a value is expected.
  fprintf(f, "    %s)\n      return ;;\n", bare.c_str());
  // Reached in the script when the previous word takes no value. "-h" is added by hand because it
  // has no row in the table.
  fprintf(f,
          "  esac\n"
          "  COMPREPLY=($(compgen -W '%s -h' -- \"$cur\"))\n"
          "}\n"
          "complete -F _gps_chip_sim gps-chip-sim\n",
          all.c_str());
}

// Returns -1 when all arguments were taken, otherwise the exit status for the caller to end with.
// Options apply from left to right, so a later one overwrites an earlier one. --help and --version
// only set flags: parsing goes on, and a bad argument after them is still a usage error.
int ParseArgs(int argc, char** argv, Command* c) {
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    // Rewritten to the long form so that it takes the same path through the table as --help.
    if (arg == "-h") arg = "--help";
    // Refuses positional arguments and other short options. A bare "--" gets past this test but is
    // then refused as an unknown option, since its name is empty.
    if (arg.compare(0, 2, "--") != 0) return UsageError("unexpected argument '" + arg + "'");
    // Only the first "=" separates name and value, so a value may contain more: "--link=/tmp/a=b"
    // gives the path "/tmp/a=b". Without one, equals is npos and the whole argument is the name.
    size_t equals = arg.find('=');
    std::string written = arg.substr(0, equals);
    const OptionRow* row = FindOption(written.substr(2));
    if (!row) return UsageError("unknown option '" + written + "'");
    if (row->kind == SWITCH) {
      if (equals != std::string::npos) return UsageError("option '" + written + "' takes no value");
      // A switch's result is not looked at, so its handler has no way to refuse.
      row->apply(*c, 0, nullptr);
      continue;
    }
    // The value follows the "=" or is the next argument, which ++i consumes so that the loop does
    // not see it again. That argument is taken even if it starts with dashes: in "--link --trace",
    // "--trace" becomes the path. Null means the command line ended.
    const char* value = equals != std::string::npos ? argv[i] + equals + 1 : i + 1 < argc ? argv[++i] : nullptr;
    if (!value) return UsageError("option '" + written + "' needs a value");
    uint64_t n = 0;
    // An empty value, as in "--link=", is refused for numbers and texts alike, and the handler is
    // not called. A number must also be within the row's limit.
    bool ok = *value != '\0' && (row->kind != NUMBER || ParseNumber(value, row->max, &n));
    if (!ok || !row->apply(*c, n, value)) {
      return UsageError("option '" + written + "' cannot take '" + value + "' (" + row->value + ")");
    }
  }
  // Distinct from the exit statuses, which are not negative, so the caller can tell that it should
  // go on.
  return -1;
}

}  // namespace SimCommand
