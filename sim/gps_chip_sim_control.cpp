// gps-chip-sim-control: drives an emulated chip's GPS mode line, as the
// handheld's platform does for the updater's GPS control call: "1" resets
// the chip into its boot ROM in update mode, "0" into normal running. It
// exits once the chip has been reset. The updater runs it as
// --gps-control gps-chip-sim-control, which gives it one argument, so the
// socket comes from GPS_CHIP_SIM_MODE_SOCKET unless --socket names it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/mode_line.h"

namespace SimControl {
namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
const char SOCKET_VARIABLE[] = "GPS_CHIP_SIM_MODE_SOCKET";

const char USAGE[] =
    "Usage: gps-chip-sim-control [--socket PATH] 1|0\n"
    "  1: reset the emulated GPS chip into its boot ROM in update mode\n"
    "  0: reset it into normal running\n"
    "  --socket PATH   the emulator's mode-line socket (default: $GPS_CHIP_SIM_MODE_SOCKET;\n"
    "                  gps-chip-sim makes it beside its link, as LINK.mode)\n"
    "  --help, -h      show this help and exit\n";

int Run(int argc, char** argv) {
  std::string socketPath;
  const char* fromEnvironment = getenv(SOCKET_VARIABLE);
  if (fromEnvironment) socketPath = fromEnvironment;
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(USAGE, stdout);
    return 0;
  }
  int at = 1;
  if (argc == 4 && strcmp(argv[1], "--socket") == 0) {
    socketPath = argv[2];
    at = 3;
  }
  if (argc != at + 1 || (strcmp(argv[at], "0") != 0 && strcmp(argv[at], "1") != 0) || socketPath.empty()) {
    fputs(USAGE, stderr);
    return EXIT_USAGE;
  }
  std::string error;
  if (!ModeLine::Request(socketPath, argv[at][0] - '0', &error)) {
    fprintf(stderr, "gps-chip-sim-control: %s\n", error.c_str());
    return EXIT_FAILED;
  }
  return 0;
}

}  // namespace
}  // namespace SimControl

int main(int argc, char** argv) {
  return SimControl::Run(argc, argv);
}
