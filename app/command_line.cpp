// The command line: options, the single-instance guard, the update
// sequence, and an exit status that tells success from failure. Portable:
// the platform's host settings take what the options say.
#include "app/command_line.h"

#include <getopt.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/update_sequence.h"
#include "platform/platform.h"
#include "link/serial_port.h"

namespace {

using CommandLine::EXIT_ALREADY_RUNNING;
using CommandLine::EXIT_FAILED;
using CommandLine::EXIT_UPDATED;
using CommandLine::EXIT_USAGE;

const char VERSION_TEXT[] = "gps-fw-update 1.0\n";

// %s: the device that stands for the handheld's port on this platform.
const char USAGE_TEXT[] =
    "Usage: gps-fw-update [OPTION]...\n"
    "Rewrites the flash of the handheld's GPS receiver chip with the firmware\n"
    "file ROOT/Windows/Tarnwickflow.s, over the chip's serial line.\n"
    "\n"
    "  --port DEVICE       serial device of the GPS chip (default %s)\n"
    "  --root DIR          folder standing for the handheld's root folder\n"
    "                      (default: the current folder)\n"
    "  --firmware FILE     program FILE instead; it is never deleted\n"
    "  --gps-control CMD   run CMD 1 to enter and CMD 0 to leave the GPS\n"
    "                      update mode (default: do nothing)\n"
    "  -y, --yes           start without waiting for Enter\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Exit status: 0 updated, 1 a step failed, 2 usage error,\n"
    "3 another update is already running.\n";

// Test-only: GPS_FW_UPDATE_TEST_TIME_SCALE, a factor between 0 and 1,
// shortens every wait and read time-out so that the test suite can run the
// whole program against a scripted chip quickly. Not for real updates.
const char TIME_SCALE_VARIABLE[] = "GPS_FW_UPDATE_TEST_TIME_SCALE";

void ApplyTestTimeScale() {
  const char* text = std::getenv(TIME_SCALE_VARIABLE);
  if (!text) return;
  char* end = nullptr;
  double scale = std::strtod(text, &end);
  if (end != text && *end == '\0' && scale > 0 && scale <= 1) Platform::SetTimeScale(scale);
}

int UsageError(const char* program, const char* what) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, what, program);
  return EXIT_USAGE;
}

// The option getopt_long has just refused: a short one by optopt (long
// options have non-printable ids), a long one by the argument it passed.
const char* RefusedOption(char** argv) {
  static char shortName[] = "-?";
  if (!std::isalnum(optopt)) return argv[optind - 1];
  shortName[1] = char(optopt);
  return shortName;
}

int UsageError(const char* program, const char* what, const char* name) {
  char text[160];
  std::snprintf(text, sizeof text, "%s '%s'", what, name);
  return UsageError(program, text);
}

struct Options {
  const char* port;  // nullptr: the platform's own device for "COM8"
  const char* root;
  const char* firmware;
  const char* gpsControl;
  bool yes;
};

enum OptionId { OPT_PORT = 1, OPT_ROOT, OPT_FIRMWARE, OPT_GPS_CONTROL };

const option LONG_OPTIONS[] = {
    {"port", required_argument, nullptr, OPT_PORT},
    {"root", required_argument, nullptr, OPT_ROOT},
    {"firmware", required_argument, nullptr, OPT_FIRMWARE},
    {"gps-control", required_argument, nullptr, OPT_GPS_CONTROL},
    {"yes", no_argument, nullptr, 'y'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Parses the command line into *o. -1 to go on, else the exit status.
int ParseOptions(int argc, char** argv, Options* o) {
  opterr = 0;
  for (;;) {
    int c = getopt_long(argc, argv, ":yhV", LONG_OPTIONS, nullptr);
    if (c == -1) break;
    switch (c) {
      case OPT_PORT: o->port = optarg; break;
      case OPT_ROOT: o->root = optarg; break;
      case OPT_FIRMWARE: o->firmware = optarg; break;
      case OPT_GPS_CONTROL: o->gpsControl = optarg; break;
      case 'y': o->yes = true; break;
      case 'h': std::printf(USAGE_TEXT, Platform::SerialPortName(UpdateSequence::PORT_NAME)); return EXIT_UPDATED;
      case 'V': std::fputs(VERSION_TEXT, stdout); return EXIT_UPDATED;
      case ':': return UsageError(argv[0], "an argument is missing for", RefusedOption(argv));
      default: return UsageError(argv[0], "unknown option", RefusedOption(argv));
    }
  }
  if (optind < argc) return UsageError(argv[0], "unexpected argument", argv[optind]);
  if (o->port && std::strlen(o->port) > SerialPort::PORT_NAME_MAX) {
    return UsageError(argv[0], "the port name is too long");
  }
  if ((o->port && *o->port == '\0') || *o->root == '\0' || (o->firmware && *o->firmware == '\0')) {
    return UsageError(argv[0], "an option argument is empty");
  }
  return -1;
}

}  // namespace

int CommandLine::Run(int argc, char** argv) {
  Options o = {nullptr, ".", nullptr, nullptr, false};
  int status = ParseOptions(argc, argv, &o);
  if (status >= 0) return status;
  ApplyTestTimeScale();
  if (o.port) Platform::SetSerialDevice(o.port);
  Platform::SetRoot(o.root);
  Platform::SetGpsControlCommand(o.gpsControl);
  Platform::SetAssumeYes(o.yes);

  Platform::GuardResult guard = Platform::CreateInstanceGuard(UpdateSequence::MUTEX_NAME);
  if (guard == Platform::GUARD_ALREADY_RUNNING) {
    Platform::KeepAwakeRequest(0);
    Platform::ShowAlreadyRunning();
    return EXIT_ALREADY_RUNNING;
  }
  if (guard == Platform::GUARD_ERROR) {
    std::fprintf(stderr, "%s: cannot create the single-instance lock file\n", argv[0]);
    return EXIT_FAILED;
  }
  char firmware[Platform::PATH_CAPACITY];
  if (o.firmware) {
    std::snprintf(firmware, sizeof firmware, "%s", o.firmware);
  } else if (!Platform::LocalPath(UpdateSequence::FIRMWARE_FILE, firmware, sizeof firmware)) {
    return UsageError(argv[0], "the root folder's path is too long");
  }
  if (o.firmware && std::strlen(o.firmware) >= sizeof firmware) return UsageError(argv[0], "the firmware path is too long");
  return UpdateSequence::Run(firmware, o.firmware == nullptr) ? EXIT_UPDATED : EXIT_FAILED;
}
