#pragma once
// The updater's command line, shared by every console entry point: option
// parsing, usage, the single-instance guard, the update and the exit status.
// The entry point sets up its platform and calls Run.

namespace CommandLine {

const int EXIT_UPDATED = 0;
const int EXIT_FAILED = 1;
const int EXIT_USAGE = 2;
const int EXIT_ALREADY_RUNNING = 3;
const int EXIT_CANCELLED = 4;  // declined at the prompt; nothing touched
const int EXIT_MISMATCH = 5;   // verify: the flash differs from the image
// An interruption by a signal exits with 128 and the signal's number.

// Parses argv, runs the job it names (the update by default) and gives the
// exit status.
// --port, --root and --gps-control go to the platform's host settings
// (platform.h).
int Run(int argc, char** argv);

}  // namespace CommandLine
