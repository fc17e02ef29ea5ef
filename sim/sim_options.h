#pragma once
// gps-chip-sim's command line: one table of options gives the parser, the
// --help text and the bash completion script, so none can fall behind.
#include <cstdio>

#include "sim/chip_sim.h"

namespace SimCommand {

constexpr int EXIT_USAGE = 2;

// What the command line asks for.
struct Command {
  ChipSim::Options options;
  bool reportTime = false;
  bool listParts = false;
  bool version = false;
  bool help = false;
  bool bashCompletion = false;
  // A user's emulator keeps the line's pace and the flash file's size.
  Command() {
    options.realtime = true;
    options.resizeFlash = false;
  }
};

// Fills *command from the command line. -1 to go on, else the exit status
// (a usage error already printed).
int ParseArgs(int argc, char** argv, Command* command);
void PrintUsage(FILE* out);
// A bash completion script for every option and the values they take
// (part names included).
void PrintBashCompletion(FILE* out);
// Prints a usage error with the hint to --help; returns EXIT_USAGE.
int UsageError(const std::string& text);

}  // namespace SimCommand
