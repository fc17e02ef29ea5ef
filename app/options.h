#pragma once
// The command line's options: what they hold once parsed, the parser over
// one table of options, and the help text built from that table.
#include <optional>
#include <string>
#include <vector>

namespace CommandLine {

struct Options {
  std::optional<std::string> port;  // none: the platform's own device for "COM8"
  std::optional<std::string> root;  // none: the current folder
  std::optional<std::string> firmware;
  std::optional<std::string> gpsControl;
  std::optional<std::string> speed;  // none: 115200
  std::optional<std::string> offset;
  std::optional<std::string> length;
  std::optional<std::string> base;  // subtracted from the addresses a file carries (write, verify)
  std::optional<std::string> trace;
  std::optional<std::string> settle;  // seconds; none: SUCCESS_WAIT_MS
  bool noCompress = false;
  bool full = false;    // the update: the fixed sequence, not only what differs
  bool dryRun = false;  // update and write: print the plan, change nothing
  bool ignoreAfterTerminator = false;
  bool probe = false;
  bool yes = false;
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  bool help = false;
  bool version = false;
  bool bashCompletion = false;
  std::vector<std::string> operands;  // the job word and its file
  std::vector<std::string> ports;     // every --port value, in order (port holds the last)
  std::optional<std::string> progressFd;
};

// A usage error: the text after "gps-fw-update: ".
struct UsageError {
  std::string text;
};

// Parses argv into *options; a usage error when an option is unknown,
// lacks its value or has one it does not take.
std::optional<UsageError> ParseOptions(int argc, char** argv, Options* options);

// The command line as given (argv[0] left out), less its --port options
// and their values.
std::vector<std::string> ArgumentsWithoutPorts(int argc, char** argv);

// Prints the help: the introduction, the jobs, every option of the table,
// the steps by their letters and the details after them.
void PrintHelp();

// Prints the bash completion script: the options of the table, what each
// option's value completes to (by its value's name: DEVICE, DIR, FILE,
// CMD, BAUD), the job words, and files after the jobs that take one.
void PrintBashCompletion(const std::vector<std::string>& jobs, const std::vector<std::string>& fileJobs);

}  // namespace CommandLine
