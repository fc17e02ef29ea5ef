// The Win32 console entry point: the portable command line does all of it.
#include "app/command_line.h"

int main(int argc, char** argv) {
  return CommandLine::Run(argc, argv);
}
