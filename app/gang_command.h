#pragma once
// The command line's side of a many-boards run: when it applies, what
// makes it a usage error, and the run (after the command line's one
// confirmation for all boards).
#include <string>
#include <vector>

namespace GangCommand {

// A worker that tells nothing for this long (in seconds, at the time
// scale 1) is hung: longer than any wait of a job.
const double HANG_SECONDS = 60;

struct Request {
  std::vector<std::string> portValues;  // every --port value, patterns unexpanded
  std::vector<std::string> arguments;   // the command line without its ports (nor the program)
  std::string job;                      // the job's word
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  bool progressFd = false;  // the command line is a worker's already
  std::string trace;        // --trace, "" when none
  std::string outputFile;   // a file the job writes (read's), "" when none
  // The update's firmware file when it is the root folder's, which goes
  // only once every board holds it (the workers get it as --firmware,
  // which they keep); "" otherwise.
  std::string sharedFirmware;
  double hangSeconds = HANG_SECONDS;  // a worker silent this long is hung
};

// True when the command line asks for many boards: several --port values
// or a pattern.
bool Applies(const std::vector<std::string>& portValues);

// Expands the ports into *ports. "" when the run can go; else the usage
// error: a pattern without a match, a file name every board would share,
// short names that clash, -v.
std::string Check(const Request& request, std::vector<std::string>* ports);

// The text of the one confirmation for all boards: what the job does,
// every port on a line of its own, and their count.
std::string ConfirmationText(const std::string& warning, const std::vector<std::string>& ports);

// Runs the job on every port; the exit status.
int Run(const Request& request, const std::vector<std::string>& ports);

}  // namespace GangCommand
