// gps-chip-sim: runs one emulated GPS chip behind a pseudo-terminal until
// SIGINT or SIGTERM, or until a guard stops it (exit status 3).
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "gps_version.h"
#include "sim/chip_sim.h"
#include "sim/flash/nor_flash.h"
#include "sim/mode_line.h"
#include "sim/sim_options.h"

namespace SimCommand {
namespace {

constexpr int EXIT_SAVE_FAILED = 1;
// Kept apart from EXIT_USAGE so that a script can tell a run stopped by a guard from a command
// that never got a chip running.
constexpr int EXIT_GUARD = 3;

// Written by the signal handler and polled by the loop in Run. volatile makes the loop read it
// afresh each time, and sig_atomic_t makes the store indivisible with respect to the handler.
volatile sig_atomic_t stopSignal = 0;

void OnSignal(int) {
  stopSignal = 1;
}

// Gives a part name its catalogue spelling, whatever case it was written
// in; false for a name that is no part.
bool CanonicalPart(std::string* name) {
  // An empty name passes because the second part is optional, and empty has a meaning of its own
  // there.
  if (name->empty()) return true;
  const char* spelling = nullptr;
  for (const char* word : {"ram", "none", "dead"}) {
    if (strcasecmp(name->c_str(), word) == 0) spelling = word;
  }
  for (int i = 0; i < NorFlash::PART_COUNT; i++) {
    if (strcasecmp(name->c_str(), NorFlash::PARTS[i].name) == 0) spelling = NorFlash::PARTS[i].name;
  }
  // An unknown name is left as it was typed, so the caller's error message can quote it.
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

// The settings, checked. -1 to go on, else the exit status.
int CheckCommand(Command* c) {
  ChipSim::Options& o = c->options;
  if (!CanonicalPart(&o.part)) return UsageError("unknown part '" + o.part + "' (--list-parts lists them)");
  if (!CanonicalPart(&o.secondPart)) return UsageError("unknown part '" + o.secondPart + "' (--list-parts lists them)");
  if (o.linkPath.empty()) return UsageError("--link PATH is required");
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

// --help, --version, --list-parts and --bash-completion: true when one
// was asked for (and has been printed).
bool PrintAsked(const Command& command) {
  if (command.help)
    PrintUsage(stdout);
  else if (command.version)
    puts("gps-chip-sim " GPS_VERSION);
  else if (command.listParts)
    ListParts();
  else if (command.bashCompletion)
    PrintBashCompletion(stdout);
  else
    return false;
  return true;
}

int Run(int argc, char** argv) {
  Command command;
  int status = ParseArgs(argc, argv, &command);
  if (status >= 0) return status;
  if (PrintAsked(command)) return 0;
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
  std::string saveError = ChipSim::FlashSaveError(chip.get());
  if (!saveError.empty()) fprintf(stderr, "gps-chip-sim: %s\n", saveError.c_str());
  if (guard.hit) return EXIT_GUARD;
  return saveError.empty() ? 0 : EXIT_SAVE_FAILED;
}

}  // namespace
}  // namespace SimCommand

int main(int argc, char** argv) {
  return SimCommand::Run(argc, argv);
}
