// The command line: options, the per-device single-instance guard, checks
// of the firmware file before the chip is touched, the start prompt, the
// update sequence, one plain sentence after each failure, a clean end on
// interruption, and an exit status per outcome. Portable: the platform's
// host settings take what the options say.
#include "app/command_line.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>

#include "app/board_progress.h"
#include "app/gang_command.h"
#endif
#include "app/job_report.h"
#include "app/jobs.h"
#include "app/update_sequence.h"
#include "gps_version.h"
#include "image/compressed_image.h"
#include "link/clock_setup.h"
#include "link/flash_commands.h"
#include "link/link_trace.h"
#include "link/packet_link.h"
#include "link/serial_port.h"
#include "link/target_connection.h"
#include "platform/platform.h"

namespace {

using CommandLine::EXIT_ALREADY_RUNNING;
using CommandLine::EXIT_CANCELLED;
using CommandLine::EXIT_FAILED;
using CommandLine::EXIT_MISMATCH;
using CommandLine::EXIT_UPDATED;
using CommandLine::EXIT_USAGE;
using UpdateSequence::Step;

const char PROGRAM[] = "gps-fw-update";
const int OPERAND_CAPACITY = 8;

struct Options {
  const char* port;  // nullptr: the platform's own device for "COM8"
  const char* root;
  const char* firmware;
  const char* gpsControl;
  bool yes;
  const char* speed;  // nullptr: 115200
  bool noCompress;
  bool help;
  bool version;
  bool json;
  bool quiet;
  bool verbose;
  const char* trace;
  const char* offset;
  const char* length;
  const char* operands[OPERAND_CAPACITY];
  int operandCount;
  const char* progressFd;
  std::vector<std::string> ports;  // every --port value, in order
};

enum Job { JOB_UPDATE, JOB_INFO, JOB_READ, JOB_VERIFY, JOB_ERASE };

struct JobEntry {
  Job job;
  const char* word;
  bool takesFile;
  bool needsFile;
  bool takesRange;  // --offset and --length
  bool asks;        // starts only after the prompt (or --yes)
};

// clang-format off
// job         word      file   needs  range  asks
const JobEntry JOBS[] = {
    {JOB_UPDATE, "update", false, false, false, true},
    {JOB_INFO,   "info",   false, false, false, false},
    {JOB_READ,   "read",   true,  true,  true,  false},
    {JOB_VERIFY, "verify", true,  false, false, false},
    {JOB_ERASE,  "erase",  false, false, true,  true},
};
// clang-format on

// One option. Adding one: a field in Options and a row here.
struct OptionRow {
  const char* name;   // the long name, without "--"
  char letter;        // the short name; 0 for none
  const char* value;  // the value's name in --help; nullptr for a switch
  const char* help;
  const char* Options::*text;  // where a value goes
  bool Options::*flag;         // where a switch goes
};

// name, letter, value, help, where it goes
const OptionRow OPTIONS[] = {
    {"port", 0, "DEVICE",
     "serial device of the GPS chip (default %s); several, or a pattern, for many boards at once",
     &Options::port, nullptr},
    {"root", 0, "DIR", "folder standing for the handheld's root folder (default: the current folder)", &Options::root,
     nullptr},
    {"firmware", 0, "FILE", "program FILE instead of ROOT/Windows/Tarnwickflow.s; it is never deleted",
     &Options::firmware, nullptr},
    {"gps-control", 0, "CMD",
     "run CMD 1 to enter and CMD 0 to leave the GPS update mode; its words are split as a shell would, "
     "nothing is expanded and no shell runs it (default: do nothing)",
     &Options::gpsControl, nullptr},
    {"speed", 0, "BAUD",
     "line speed from the agent upload on (default 115200); the chip's UART must come within 2 %% of it",
     &Options::speed, nullptr},
    {"no-compress", 0, nullptr,
     "program the image as it is, never compressed (by default it goes compressed "
     "when that puts fewer bytes on the line)",
     nullptr, &Options::noCompress},
    {"yes", 'y', nullptr, "start without the prompt (needed when standard input is not a terminal)", nullptr,
     &Options::yes},
    {"offset", 0, "N", "start of the range of read and erase, in bytes (decimal, or hex with 0x)", &Options::offset,
     nullptr},
    {"length", 0, "N", "length of that range", &Options::length, nullptr},
    {"json", 0, nullptr,
     "end with one JSON object on standard output (job, port, result, failing step, detail, chip, part, sizes, "
     "CRC, seconds per phase); all other text goes to standard error",
     nullptr, &Options::json},
    {"quiet", 'q', nullptr, "show failures only", nullptr, &Options::quiet},
    {"verbose", 'v', nullptr, "show every frame on the line, decoded as the emulator's trace shows it", nullptr,
     &Options::verbose},
    {"trace", 0, "FILE", "write the decoded frames to FILE instead", &Options::trace, nullptr},
    {"progress-fd", 0, "N",
     "also write the progress as JSON lines to the open file descriptor N, for a program that runs this one "
     "(as the many-ports form runs one per port)",
     &Options::progressFd, nullptr},
    {"help", 'h', nullptr, "show this help and exit", nullptr, &Options::help},
    {"version", 'V', nullptr, "show the version and exit", nullptr, &Options::version},
};

const char HELP_INTRO[] =
    "Usage: gps-fw-update [OPTION]... [JOB]\n"
    "       gps-fw-update --port DEVICE --port DEVICE... [OPTION]... [JOB]\n"
    "Rewrites the flash of the handheld's GPS receiver chip with the firmware\n"
    "file ROOT/Windows/Tarnwickflow.s, over the chip's serial line, or does\n"
    "another job on that flash.\n"
    "Options take their value as --opt VALUE or --opt=VALUE.\n\n"
    "Jobs:\n"
    "  update              program the firmware file (the default)\n"
    "  info                show the chip, the agent, the flash part and its\n"
    "                      sectors, and whether the image's range is blank\n"
    "  read FILE           read the flash into FILE: S3 records when FILE ends\n"
    "                      in .s, .s3 or .srec, raw bytes otherwise\n"
    "                      (--offset, --length: default the whole flash)\n"
    "  verify [FILE]       compare the flash with FILE (default: the firmware\n"
    "                      file) and name the first difference; writes nothing\n"
    "  erase               erase the sectors the update would erase, or those\n"
    "                      that --offset and --length touch; asks first\n\n"
    "Options:\n";

const char HELP_DETAILS[] =
    "\nThe firmware file: Motorola S-record text of S3 data records and one S7\n"
    "terminator (S0 headers and S5/S6 counts are allowed); every record's\n"
    "checksum is checked. The data bytes are programmed in file order from\n"
    "flash offset 0; the records' addresses are not used. A FIFO, a device or\n"
    "a directory is refused, and so is a file larger than 72 MiB (the largest\n"
    "image any known flash holds, 4 MiB, as one-byte records). It is read and\n"
    "checked before the chip is touched. To make one from a binary image:\n"
    "  srec_cat image.bin -binary -o firmware.s -motorola -address-length=4 \\\n"
    "      -execution-start-address=0\n"
    "\nThe erase limit: over old content, the sectors that start below 0x80000\n"
    "are erased; the flash above is kept. An image that reaches past the\n"
    "erased sectors needs the flash there blank already, else it is refused\n"
    "before anything is erased. An image larger than the flash is refused\n"
    "right after the flash is identified.\n"
    "\nThe lock: one update per serial device. The lock file is\n"
    "/run/lock/_VRO_GPS_FW_UPDATE_MUTEX_.<device>.lock, <device> the device's\n"
    "resolved path with bytes other than letters, digits, '.' and '-' written\n"
    "as %XX; it holds the updating process's id. Updates on different ports\n"
    "run side by side.\n"
    "\nMany boards: give --port several times, or a pattern such as\n"
    "'/dev/ttyUSB*' (quoted: the program expands it, sorted, numbers by value),\n"
    "and the job runs on every port at once, one process per port. One prompt\n"
    "names every port. On a terminal a table shows each board's port, part,\n"
    "phase, percent, rate, time left and result, redrawn in place; elsewhere a\n"
    "line per board per phase change; then a summary naming each failed port\n"
    "with its step and sentence. {port} in any argument stands for each port's\n"
    "last path part: read 'dump-{port}.bin' and --trace 'trace-{port}.txt' need\n"
    "it. --json writes one line per board (the one-port object) and then\n"
    "{\"summary\": ...}. The root folder's firmware file is deleted only when\n"
    "every board succeeded. A board that fails, crashes or hangs fails alone;\n"
    "the exit status is 0 only when every board succeeded.\n"
    "\nInterruption: Ctrl-C (SIGINT) or SIGTERM during an update stops at the\n"
    "next exchange, sends the chip back to its boot ROM, restores the port,\n"
    "runs the GPS control command with 0 and says what the flash holds; a\n"
    "second signal ends at once.\n"
    "\nExit status:\n"
    "  0    the job is done (the update: the flash holds the new firmware)\n"
    "  1    a step failed (its letter, a detail line and a plain sentence say\n"
    "       which, whether the flash was touched and what to try)\n"
    "  2    usage error\n"
    "  3    another update is running on the same serial device\n"
    "  4    cancelled at the prompt (n, or end of input); nothing was changed\n"
    "  5    verify found the flash different from the image\n"
    "  130  interrupted by SIGINT\n"
    "  143  interrupted by SIGTERM\n";

// Test-only: GPS_FW_UPDATE_TEST_TIME_SCALE, a factor between 0 and 1,
// shortens every wait and read time-out so that the test suite can run the
// whole program against a scripted chip quickly. Not for real updates.
const char TIME_SCALE_VARIABLE[] = "GPS_FW_UPDATE_TEST_TIME_SCALE";

// The largest image the agent's catalogue can hold (two 2 MiB chips on a
// 32-bit bus) and the longest S-record text it can take: S3 records of one
// data byte each with CR LF ends (18 characters a byte), plus room for
// header and terminator lines.
const uint64_t LARGEST_IMAGE = 4 * 1024 * 1024;
const uint64_t RECORD_CHARS_PER_BYTE = 18;
const uint64_t FIRMWARE_TEXT_MAX = LARGEST_IMAGE * RECORD_CHARS_PER_BYTE + 64 * 1024;

const char QUESTION[] = "Press Enter (or type y) to start, n to cancel: ";
const char GANG_QUESTION[] = "Press Enter (or type y) to start on every board, n to cancel: ";
const char GANG_ERASE_WARNING[] =
    "Tap OK to erase the GPS flash of every board below: the sectors the update erases, or those that --offset "
    "and --length touch.\r\nPlease DO NOT power off the device.";
const char NOTHING_CHANGED[] = "nothing was changed";

volatile std::sig_atomic_t gSignal = 0;
volatile std::sig_atomic_t gUpdating = 0;

// The first SIGINT or SIGTERM asks the update to stop at the next exchange
// (or ends a wait at the prompt); a second during the update ends the
// process at once.
void OnSignal(int signal) {
  if (gSignal != 0 && gUpdating) std::_Exit(128 + signal);
  gSignal = signal;
  UpdateSequence::RequestStop();
}

const char* SignalName(int signal) {
  return signal == SIGTERM ? "SIGTERM" : "SIGINT";
}

void ApplyTestTimeScale() {
  const char* text = std::getenv(TIME_SCALE_VARIABLE);
  if (!text) return;
  char* end = nullptr;
  double scale = std::strtod(text, &end);
  if (end != text && *end == '\0' && scale > 0 && scale <= 1) Platform::SetTimeScale(scale);
}

int UsageError(const char* what) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM, what, PROGRAM);
  return EXIT_USAGE;
}

// A usage error about the option as the user wrote it.
int OptionError(const char* format, const char* written) {
  char text[200];
  std::snprintf(text, sizeof text, format, written);
  return UsageError(text);
}

// Prints text from column indent, wrapped before column 79; the first
// line continues the current one at column at.
void PrintWrapped(const char* text, size_t at, size_t indent) {
  const size_t WIDTH = 79;
  for (const char* p = text; *p;) {
    size_t room = WIDTH > at ? WIDTH - at : 1;
    size_t n = std::strlen(p);
    if (n > room) {
      n = room;
      while (n > 0 && p[n] != ' ') --n;
      if (n == 0) n = std::strcspn(p, " ");
    }
    std::printf("%.*s\n", int(n), p);
    p += n;
    while (*p == ' ') ++p;
    if (*p) std::printf("%*s", int(indent), "");
    at = indent;
  }
}

void PrintHelp() {
  const size_t HELP_COLUMN = 26;
  std::fputs(HELP_INTRO, stdout);
  for (const OptionRow& row : OPTIONS) {
    char head[64];
    int n = row.letter ? std::snprintf(head, sizeof head, "  -%c, --%s", row.letter, row.name)
                       : std::snprintf(head, sizeof head, "      --%s", row.name);
    if (row.value) std::snprintf(head + n, sizeof head - n, " %s", row.value);
    std::printf("%-*s", int(HELP_COLUMN), head);
    if (std::strlen(head) >= HELP_COLUMN - 1) std::printf("\n%*s", int(HELP_COLUMN), "");
    // A help text may name the platform's default device with %s.
    char help[256];
    std::snprintf(help, sizeof help, row.help, Platform::SerialPortName(UpdateSequence::PORT_NAME));
    PrintWrapped(help, HELP_COLUMN, HELP_COLUMN);
  }
  std::puts("\nThe steps, by the letter a failure message shows:");
  uint32_t count = 0;
  const UpdateSequence::StepEntry* steps = UpdateSequence::Steps(&count);
  for (uint32_t i = 0; i < count; ++i) {
    std::printf("  %c  ", steps[i].letter);
    PrintWrapped(steps[i].action, 5, 5);
  }
  std::fputs(HELP_DETAILS, stdout);
}

const OptionRow* FindLong(const char* name, size_t length) {
  for (const OptionRow& row : OPTIONS) {
    if (std::strlen(row.name) == length && std::strncmp(row.name, name, length) == 0) return &row;
  }
  return nullptr;
}

const OptionRow* FindShort(char letter) {
  for (const OptionRow& row : OPTIONS) {
    if (row.letter == letter) return &row;
  }
  return nullptr;
}

// Stores value (nullptr for a switch) where row says. -1 to go on, else
// the exit status of a usage error naming the option as written.
int Apply(const OptionRow& row, const char* value, const char* written, Options* o) {
  if (!row.value) {
    o->*row.flag = true;
    return -1;
  }
  if (!value) return OptionError("option '%s' needs a value", written);
  if (*value == '\0') return OptionError("option '%s' has an empty value", written);
  o->*row.text = value;
  if (row.text == &Options::port) o->ports.push_back(value);
  return -1;
}

// --name, --name=value or --name value. *i moves past a value taken from
// the next argument.
int ParseLong(int argc, char** argv, int* i, Options* o) {
  const char* arg = argv[*i];
  const char* equals = std::strchr(arg, '=');
  size_t length = equals ? size_t(equals - arg) : std::strlen(arg);
  char written[64];
  std::snprintf(written, sizeof written, "%.*s", int(length), arg);
  const OptionRow* row = FindLong(arg + 2, length - 2);
  if (!row) return OptionError("unknown option '%s'", written);
  if (!row->value && equals) {
    char text[200];
    std::snprintf(text, sizeof text, "option '%s' takes no value, as in '%.100s'", written, arg);
    return UsageError(text);
  }
  const char* value = equals ? equals + 1 : nullptr;
  if (row->value && !equals && *i + 1 < argc) value = argv[++*i];
  return Apply(*row, value, written, o);
}

// -abc, -pVALUE or -p VALUE.
int ParseShort(int argc, char** argv, int* i, Options* o) {
  const char* arg = argv[*i];
  for (const char* p = arg + 1; *p; ++p) {
    char written[3] = {'-', *p, '\0'};
    const OptionRow* row = FindShort(*p);
    if (!row) return OptionError("unknown option '%s'", written);
    if (!row->value) {
      Apply(*row, nullptr, written, o);
      continue;
    }
    const char* value = p[1] ? p + 1 : *i + 1 < argc ? argv[++*i] : nullptr;
    return Apply(*row, value, written, o);
  }
  return -1;
}

// Parses the command line into *o. -1 to go on, else the exit status.
int ParseOptions(int argc, char** argv, Options* o) {
  bool operandsOnly = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    int status = -1;
    if (!operandsOnly && std::strcmp(arg, "--") == 0) {
      operandsOnly = true;
    } else if (operandsOnly || arg[0] != '-' || arg[1] == '\0') {
      if (o->operandCount == OPERAND_CAPACITY) return OptionError("too many arguments, from '%s'", arg);
      o->operands[o->operandCount++] = arg;
    } else {
      status = arg[1] == '-' ? ParseLong(argc, argv, &i, o) : ParseShort(argc, argv, &i, o);
    }
    if (status >= 0) return status;
  }
  return -1;
}

// The line speed of --speed; the default until CheckOptions has read it.
uint32_t gSpeed = UpdateSequence::FINAL_SPEED;

// The families whose UART divisors round differently: 0x23 to 16, every
// other chip id to 4.
const uint8_t SPEED_FAMILIES[] = {CHIP_ID_SHIFT_ONLY, 0x30};

// A --speed value: digits only, held by some chip family. -1 when usable
// (gSpeed set), else the exit status of a usage error naming the nearest
// speeds each family holds.
int CheckSpeed(const char* text) {
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (!std::isdigit(static_cast<unsigned char>(*text)) || *end != '\0' || value == 0 || value > 0xFFFFFFFFull) {
    return OptionError("option '--speed' needs a line speed in baud, not '%s'", text);
  }
  gSpeed = uint32_t(value);
  for (uint8_t family : SPEED_FAMILIES) {
    if (SpeedHolds(gSpeed, family)) return -1;
  }
  char what[240];
  int n = std::snprintf(what, sizeof what, "no chip's UART comes within %u %% of %u baud; nearest speeds that work:",
                        SPEED_TOLERANCE_PERCENT, gSpeed);
  for (uint8_t family : SPEED_FAMILIES) {
    char near[32];
    NearSpeedsText(gSpeed, family, near, sizeof near);
    n += std::snprintf(what + n, sizeof what - n, "%s %s",
                       family == CHIP_ID_SHIFT_ONLY ? " family 0x23:" : "; other families:", near);
  }
  return UsageError(what);
}

const JobEntry* FindJob(const char* word) {
  for (const JobEntry& e : JOBS) {
    if (std::strcmp(e.word, word) == 0) return &e;
  }
  return nullptr;
}

// The job word and its file among the operands into *job and *file. -1 to
// go on, else the exit status.
int ParseJob(const Options& o, const JobEntry** job, const char** file) {
  int next = 0;
  *job = &JOBS[0];
  *file = nullptr;
  if (next < o.operandCount) {
    *job = FindJob(o.operands[next]);
    if (!*job) return OptionError("unknown job '%s'", o.operands[next]);
    ++next;
  }
  if ((*job)->takesFile && next < o.operandCount) *file = o.operands[next++];
  if (next < o.operandCount) return OptionError("unexpected argument '%s'", o.operands[next]);
  if ((*job)->needsFile && !*file) return OptionError("a file is missing for the job '%s'", (*job)->word);
  if ((o.offset || o.length) && !(*job)->takesRange) {
    return OptionError("--offset and --length do not apply to the job '%s'", (*job)->word);
  }
  return -1;
}

// A byte count or offset below 4 GiB, decimal or 0x-prefixed hex.
bool ParseNumber(const char* text, uint64_t* value) {
  if (!text || !std::isdigit(static_cast<unsigned char>(*text))) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *value = v;
  return true;
}

// The range options into the job request. -1 to go on, else the exit status.
int ParseRange(const Options& o, Job job, Jobs::Request* request) {
  request->hasOffset = o.offset != nullptr;
  request->hasLength = o.length != nullptr;
  if (o.offset && !ParseNumber(o.offset, &request->offset)) return OptionError("not a byte offset: '%s'", o.offset);
  if (o.length && !ParseNumber(o.length, &request->length)) return OptionError("not a byte count: '%s'", o.length);
  if (job == JOB_ERASE && request->hasOffset != request->hasLength) {
    return UsageError("erase takes --offset and --length together");
  }
  return -1;
}

// Opens where the decoded frames go: the trace file, or standard error for
// -v. -1 to go on, else the exit status.
int StartTrace(const Options& o) {
  if (!o.trace) {
    if (o.verbose) LinkTrace::SetStream(stderr);
    return -1;
  }
  FILE* f = std::fopen(o.trace, "w");
  if (!f) {
    std::fprintf(stderr, "%s: cannot write the trace file %s: %s\n", PROGRAM, o.trace, std::strerror(errno));
    return EXIT_FAILED;
  }
  LinkTrace::SetStream(f);  // closed by the process end
  return -1;
}

// The settings the options give, checked. -1 to go on, else the exit status.
int CheckOptions(const Options& o, const JobEntry& job) {
  if (o.speed) {
    if (int status = CheckSpeed(o.speed); status >= 0) return status;
  }
  if (o.port && std::strlen(o.port) > SerialPort::PORT_NAME_MAX) return UsageError("the port name is too long");
  if (job.asks && !o.yes && !Platform::CanAsk()) {
    return UsageError(
        "standard input is not a terminal, so no one can answer the prompt: give --yes to start "
        "without it");
  }
  if (!Platform::SetGpsControlCommand(o.gpsControl)) {
    return UsageError("option '--gps-control' has no command, or a quote that is not closed");
  }
  return -1;
}

// One plain sentence after the failure message and its detail line: which
// step failed and why, whether the flash was touched, what to try.
void SayPlainly(Step step, const char* cause, const char* advice) {
  const UpdateSequence::StepEntry* e = UpdateSequence::StepFor(step);
  std::fprintf(stderr, "%s: step %c failed: %s; %s. Try: %s.\n", PROGRAM, e->letter, cause ? cause : e->failure,
               e->flash, advice ? advice : e->advice);
}

// Why step 3 failed, in plain words, from what the port and the link
// recorded; *advice gets what to try when it differs from the step's own.
void ConnectCause(char* out, size_t capacity, const char** advice) {
  const char* port = Platform::SerialPortName(UpdateSequence::PORT_NAME);
  const char* reason = Platform::SerialErrorText();
  TargetConnection::Stage stage = TargetConnection::LastStage;
  const char* doing = TargetConnection::StageText(stage);
  const char* CHECK_LINE = "check the cable and that nothing else uses the line; a wrong speed also garbles frames";
  *advice = nullptr;
  if (SerialPort::LastFault == SerialPort::FAULT_OPEN) {
    std::snprintf(out, capacity, "cannot open %s: %s", port, reason);
    *advice = "check that --port names the GPS chip's serial device";
  } else if (SerialPort::LastFault == SerialPort::FAULT_SETTINGS || SerialPort::LastFault == SerialPort::FAULT_PURGE) {
    std::snprintf(out, capacity, "%s refused the line settings (38400 baud, 8 data bits, no parity, one stop bit): %s",
                  port, reason);
    *advice = "check that --port names a serial port";
  } else if (stage == TargetConnection::STAGE_SPEED && !SpeedHolds(gSpeed, TargetConnection::Current.chipId)) {
    static char nearest[80];
    char near[32];
    NearSpeedsText(gSpeed, TargetConnection::Current.chipId, near, sizeof near);
    std::snprintf(nearest, sizeof nearest, "--speed with the nearest speeds that work: %s", near);
    std::snprintf(out, capacity, "the UART of chip family 0x%02X cannot come within %u %% of %u baud",
                  TargetConnection::Current.chipId, SPEED_TOLERANCE_PERCENT, gSpeed);
    *advice = nearest;
  } else if (SerialPort::LastFault == SerialPort::FAULT_SPEED) {
    std::snprintf(out, capacity, "%s refused the line speed %u: %s", port, gSpeed, reason);
    *advice = "check that the serial port supports that speed, or give a lower --speed";
  } else if (stage == TargetConnection::STAGE_LOADER &&
             (LastLinkFault == LINK_FAULT_NO_ANSWER || LastLinkFault == LINK_FAULT_NO_REPLY)) {
    std::snprintf(out, capacity, "no answer from the boot ROM");
    *advice = "check that the chip is in update mode and was reset since the last attempt";
  } else if (LastLinkFault == LINK_FAULT_NAK) {
    std::snprintf(out, capacity, "the chip refused a frame (NAK) while %s", doing);
    *advice = CHECK_LINE;
  } else if (LastLinkFault == LINK_FAULT_REPLY_CUT || LastLinkFault == LINK_FAULT_REPLY_CHECKSUM) {
    std::snprintf(out, capacity, "a reply was lost or damaged while %s", doing);
    *advice = CHECK_LINE;
  } else if (stage == TargetConnection::STAGE_CLOCK && LastLinkFault == LINK_FAULT_NONE) {
    std::snprintf(out, capacity, "the chip reports a reference clock whose code the updater does not know");
    *advice = "check that the chip is one this updater supports";
  } else {
    std::snprintf(out, capacity, "%s while %s", LinkFaultText(LastLinkFault), doing);
  }
  const char* gps = Platform::GpsControlProblem();
  if (*gps) {
    size_t n = std::strlen(out);
    std::snprintf(out + n, capacity - n, ", likely because the GPS control command failed (%s)", gps);
  }
}

// After a failed step: the plain sentence, then the connection is ended and
// the port given back with the settings it had.
void AfterFailure(Step step) {
  char cause[400];
  const char* advice = nullptr;
  if (step == UpdateSequence::STEP_CONNECT) ConnectCause(cause, sizeof cause, &advice);
  SayPlainly(step, step == UpdateSequence::STEP_CONNECT ? cause : nullptr, advice);
  if (TargetConnection::Current.openFlag) TargetConnection::Close();
}

// After an interruption during the update: the chip back to its boot ROM,
// the port restored, the GPS update mode left, and what the flash holds.
int AfterInterruption(Step step) {
  bool wasOpen = TargetConnection::Current.openFlag != 0;
  if (wasOpen) {
    FlashRelease();
    TargetConnection::Close();
  }
  UpdateSequence::GpsControl(0);
  const UpdateSequence::StepEntry* e = UpdateSequence::StepFor(step);
  int signal = gSignal;
  std::fprintf(stderr, "%s: stopped by %s during step %c (%s); %s.%s\n", PROGRAM, SignalName(signal), e->letter,
               e->action, e->flash,
               wasOpen ? " The GPS chip is back in its boot ROM: run the update again to finish it." : "");
  return 128 + signal;
}

int Cancelled(const char* why) {
  std::fprintf(stderr, "%s: cancelled (%s); %s.\n", PROGRAM, why, NOTHING_CHANGED);
  return EXIT_CANCELLED;
}

int Interrupted() {
  int signal = gSignal;
  std::fprintf(stderr, "%s: cancelled by %s; %s.\n", PROGRAM, SignalName(signal), NOTHING_CHANGED);
  return 128 + signal;
}

// Shows the warning and, unless yes, asks. -1 to start, else the exit
// status of a cancellation or an interruption.
int Confirm(const char* warning, const char* question, bool yes) {
  if (gSignal) return Interrupted();
  Platform::ShowMessage(warning, UpdateSequence::CAPTION, Platform::MESSAGE_EXCLAMATION);
  Platform::Answer answer = yes ? Platform::ANSWER_START : Platform::Ask(question);
  if (gSignal || answer == Platform::ANSWER_INTERRUPTED) return Interrupted();
  if (answer == Platform::ANSWER_DECLINE) return Cancelled("answered no");
  if (answer == Platform::ANSWER_END_OF_INPUT) return Cancelled("end of input");
  return -1;
}

// Step 1 before anything else: the path must name a regular file of a
// size a firmware text can have, and it must decode. On failure its
// message and plain sentence are shown and false given.
bool PreloadImage(const char* path, FirmwareImage* image) {
  uint64_t size = 0;
  char detail[Platform::PATH_CAPACITY + 160];
  const char* problem = Platform::RegularFileProblem(path, &size);
  if (!problem && size > FIRMWARE_TEXT_MAX) problem = "is larger than any firmware file can be (72 MiB)";
  if (problem) {
    std::snprintf(detail, sizeof detail, "the firmware file %s %s", path, problem);
    UpdateSequence::ReportFailure(UpdateSequence::STEP_FIRMWARE_FILE, detail);
    SayPlainly(UpdateSequence::STEP_FIRMWARE_FILE, detail, nullptr);
    return false;
  }
  if (UpdateSequence::LoadImage(path, image) == UpdateSequence::STEP_PASSED) return true;
  UpdateSequence::ReportFailure(UpdateSequence::STEP_FIRMWARE_FILE, UpdateSequence::Detail());
  SayPlainly(UpdateSequence::STEP_FIRMWARE_FILE, nullptr, nullptr);
  return false;
}

// From the guard to the exit status: the firmware file, the prompt and the
// update.
int Update(const Options& o) {
  char firmware[Platform::PATH_CAPACITY];
  if (o.firmware) {
    if (std::strlen(o.firmware) >= sizeof firmware) return UsageError("the firmware path is too long");
    std::snprintf(firmware, sizeof firmware, "%s", o.firmware);
  } else if (!Platform::LocalPath(UpdateSequence::FIRMWARE_FILE, firmware, sizeof firmware)) {
    return UsageError("the root folder's path is too long");
  }
  FirmwareImage image = {nullptr, 0};
  if (!PreloadImage(firmware, &image)) return EXIT_FAILED;
  if (int status = Confirm(UpdateSequence::WARNING_TEXT, QUESTION, o.yes); status >= 0) return status;
  gUpdating = 1;
  UpdateSequence::Settings settings = {gSpeed, o.noCompress ? nullptr : CompressedImage::Build};
  Step step = UpdateSequence::RunLoaded(image, firmware, o.firmware == nullptr, settings);
  Jobs::ReportUpdate(step == UpdateSequence::STEP_PASSED);
  if (step == UpdateSequence::STEP_PASSED) return EXIT_UPDATED;
  if (UpdateSequence::Interrupted()) return AfterInterruption(step);
  AfterFailure(step);
  return EXIT_FAILED;
}

// The firmware file's local path into firmware: --firmware, or the one
// under the root folder. False when it does not fit.
bool FirmwarePath(const Options& o, char (&firmware)[Platform::PATH_CAPACITY]) {
  if (o.firmware) return size_t(std::snprintf(firmware, sizeof firmware, "%s", o.firmware)) < sizeof firmware;
  return Platform::LocalPath(UpdateSequence::FIRMWARE_FILE, firmware, sizeof firmware);
}

#ifndef _WIN32
// The command line as given, less its --port options and their values.
std::vector<std::string> ArgumentsWithoutPorts(int argc, char** argv) {
  std::vector<std::string> kept;
  bool operandsOnly = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (operandsOnly || arg[0] != '-' || arg[1] == '\0') {
      kept.push_back(arg);
      continue;
    }
    operandsOnly = std::strcmp(arg, "--") == 0;
    if (std::strcmp(arg, "--port") == 0) {
      ++i;
      continue;
    }
    if (std::strncmp(arg, "--port=", 7) == 0) continue;
    kept.push_back(arg);
    bool takesNext = false;
    if (arg[1] == '-') {
      const OptionRow* row = std::strchr(arg, '=') ? nullptr : FindLong(arg + 2, std::strlen(arg + 2));
      takesNext = row && row->value;
    } else {
      for (const char* p = arg + 1; *p && !takesNext; ++p) {
        const OptionRow* row = FindShort(*p);
        if (row && row->value) takesNext = p[1] == '\0';
        if (row && row->value) break;
      }
    }
    if (takesNext && i + 1 < argc) kept.push_back(argv[++i]);
  }
  return kept;
}

// The job on every port of the command line at once, after one
// confirmation for all of them.
int RunGang(const Options& o, const JobEntry& job, const char* file, int argc, char** argv) {
  GangCommand::Request r;
  r.portValues = o.ports;
  r.arguments = ArgumentsWithoutPorts(argc, argv);
  r.job = job.word;
  r.json = o.json;
  r.quiet = o.quiet;
  r.verbose = o.verbose;
  r.progressFd = o.progressFd != nullptr;
  r.trace = o.trace ? o.trace : "";
  r.outputFile = job.job == JOB_READ && file ? file : "";
  r.hangSeconds = GangCommand::HANG_SECONDS * Platform::TimeScale();
  std::vector<std::string> ports;
  std::string problem = GangCommand::Check(r, &ports);
  if (!problem.empty()) return UsageError(problem.c_str());
  char firmware[Platform::PATH_CAPACITY];
  if (!FirmwarePath(o, firmware)) return UsageError("the firmware path is too long");
  FirmwareImage image = {nullptr, 0};
  if (job.job == JOB_UPDATE && !PreloadImage(firmware, &image)) return EXIT_FAILED;
  if (job.job == JOB_UPDATE && !o.firmware) r.sharedFirmware = firmware;
  if (job.asks) {
    std::string warning = job.job == JOB_ERASE ? GANG_ERASE_WARNING : UpdateSequence::WARNING_TEXT;
    std::string text = GangCommand::ConfirmationText(warning, ports);
    if (int status = Confirm(text.c_str(), GANG_QUESTION, o.yes); status >= 0) return status;
  }
  return GangCommand::Run(r, ports);
}

// With --progress-fd: the descriptor, open. -1 to go on, else the exit
// status of a usage error.
int CheckProgressFd(const char* text, int* fd) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0 || value > 1 << 20 || fcntl(int(value), F_GETFD) < 0) {
    return OptionError("option '--progress-fd' needs an open file descriptor, not '%s'", text);
  }
  *fd = int(value);
  return -1;
}
#endif

// Runs the job with its report; the exit status.
int RunJob(const JobEntry& job, const Jobs::Request& request, const Options& o) {
  JobReport::Begin(job.word, request.port, o.json, o.quiet);
  if (job.job == JOB_UPDATE) {
    int status = Update(o);
    JobReport::Finish(status == EXIT_UPDATED);
    return status;
  }
  gUpdating = 1;  // a second signal ends a job at once
  Jobs::Outcome outcome = Jobs::JOB_FAILED;
  switch (job.job) {
    case JOB_UPDATE:
      break;
    case JOB_INFO:
      outcome = Jobs::Info(request);
      break;
    case JOB_READ:
      outcome = Jobs::Read(request);
      break;
    case JOB_VERIFY:
      outcome = Jobs::Verify(request);
      break;
    case JOB_ERASE:
      outcome = Jobs::Erase(request);
      break;
  }
  JobReport::Finish(outcome == Jobs::JOB_DONE);
  if (outcome == Jobs::JOB_MISMATCH) return EXIT_MISMATCH;
  if (outcome == Jobs::JOB_CANCELLED) return EXIT_CANCELLED;
  return outcome == Jobs::JOB_DONE ? EXIT_UPDATED : EXIT_FAILED;
}

}  // namespace

int CommandLine::Run(int argc, char** argv) {
  Options o = {nullptr, ".",   nullptr, nullptr, false,   nullptr, false, false,   false, false,
               false,   false, nullptr, nullptr, nullptr, {},      0,     nullptr, {}};
  int status = ParseOptions(argc, argv, &o);
  if (status >= 0) return status;
  if (o.help || o.version) {
    if (o.help)
      PrintHelp();
    else
      std::printf("%s %s\n", PROGRAM, GPS_VERSION);
    return EXIT_UPDATED;
  }
  const JobEntry* job = nullptr;
  Jobs::Request request = {nullptr, UpdateSequence::FINAL_SPEED, nullptr, nullptr, false, 0, false, 0, o.yes};
  status = ParseJob(o, &job, &request.file);
  if (status < 0) status = ParseRange(o, job->job, &request);
  if (status < 0) status = CheckOptions(o, *job);
  if (status >= 0) return status;
  Platform::SetConsole(o.quiet, o.json);
  ApplyTestTimeScale();
  if (o.port) Platform::SetSerialDevice(o.port);
  Platform::SetRoot(o.root);
  Platform::OnInterrupt(OnSignal);
#ifndef _WIN32
  if (GangCommand::Applies(o.ports)) return RunGang(o, *job, request.file, argc, argv);
  std::optional<BoardProgress::Writer> progress;
  if (o.progressFd) {
    int fd = -1;
    if (status = CheckProgressFd(o.progressFd, &fd); status >= 0) return status;
    progress.emplace(fd);
  }
#else
  if (o.ports.size() > 1 || o.progressFd) return UsageError("several ports and --progress-fd need a POSIX system");
#endif

  Platform::GuardResult guard = Platform::CreateInstanceGuard(UpdateSequence::MUTEX_NAME);
  if (guard == Platform::GUARD_ALREADY_RUNNING) {
    Platform::KeepAwakeRequest(0);
    Platform::ShowAlreadyRunning();
    return EXIT_ALREADY_RUNNING;
  }
  if (guard == Platform::GUARD_ERROR) {
    std::fprintf(stderr, "%s: cannot take the port's lock: %s\n", PROGRAM, Platform::GuardErrorText());
    return EXIT_FAILED;
  }
  status = StartTrace(o);
  if (status >= 0) return status;
  char firmware[Platform::PATH_CAPACITY];
  if (!FirmwarePath(o, firmware)) return UsageError("the root folder's path is too long");
  request.port = Platform::SerialPortName(UpdateSequence::PORT_NAME);
  request.speed = gSpeed;
  request.firmwarePath = firmware;
  return RunJob(*job, request, o);
}
