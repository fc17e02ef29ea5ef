// The command line: the options, the job they name, the per-device
// single-instance guard and the exit status per outcome. Portable: the
// platform's host settings take what the options say.
#include "app/command_line.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>

#include "app/board_progress.h"
#include "app/gang_command.h"
#endif
#include "app/confirm.h"
#include "app/job_context.h"
#include "app/job_report.h"
#include "app/jobs.h"
#include "app/line_resend.h"
#include "app/options.h"
#include "app/signal_flag.h"
#include "app/update_sequence.h"
#include "gps_version.h"
#include "link/line_speed.h"
#include "link/link_trace.h"
#include "link/serial_port.h"
#include "platform/platform.h"

namespace {

using CommandLine::Options;
using CommandLine::UsageError;

const char PROGRAM[] = "gps-fw-update";

struct JobEntry {
  const char* word;
  bool takesFile;
  bool needsFile;
  bool takesRange;  // --offset and --length
  bool asks;        // starts only after the prompt (or --yes)
  bool takesBase;   // --base
  bool locks;       // takes the port's lock (every job that uses the one port)
  JobOutcome (*run)(JobContext& context);
};

// clang-format off
// word      file   needs  range  asks   base   locks  handler
const JobEntry JOBS[] = {
    {"update", false, false, false, true,  false, true,  Jobs::Update},
    {"info",   false, false, false, false, false, true,  Jobs::Info},
    {"read",   true,  true,  true,  false, false, true,  Jobs::Read},
    {"verify", true,  false, false, false, true,  true,  Jobs::Verify},
    {"erase",  false, false, true,  true,  false, true,  Jobs::Erase},
    {"write",  true,  true,  true,  true,  true,  true,  Jobs::Write},
    {"ports",  false, false, false, false, false, false, Jobs::Ports},
    {"parts",  false, false, false, false, false, false, Jobs::Parts},
};
// clang-format on

// Test-only: GPS_FW_UPDATE_TEST_TIME_SCALE, a factor between 0 and 1,
// shortens every wait and read time-out so that the test suite can run the
// whole program against a scripted chip quickly. Beside it,
// GPS_FW_UPDATE_TEST_LINE_TIME_SCALE, a factor between 0 and
// LINE_TIME_SCALE_MAX, gives the serial time-outs a scale of their own: an
// emulated chip on the line keeps the chip's time, not the wall clock's, and
// runs slower than real time on a busy machine. Not for real updates.
const char TIME_SCALE_VARIABLE[] = "GPS_FW_UPDATE_TEST_TIME_SCALE";
const char LINE_TIME_SCALE_VARIABLE[] = "GPS_FW_UPDATE_TEST_LINE_TIME_SCALE";
const double LINE_TIME_SCALE_MAX = 8;

// The variable's factor when it holds a number in (0, most]; else 0.
double ScaleFrom(const char* variable, double most) {
  const char* text = std::getenv(variable);
  if (!text) return 0;
  char* end = nullptr;
  double scale = std::strtod(text, &end);
  return end != text && *end == '\0' && scale > 0 && scale <= most ? scale : 0;
}

void ApplyTestTimeScale() {
  if (double scale = ScaleFrom(TIME_SCALE_VARIABLE, 1)) Platform::SetTimeScale(scale);
  if (double line = ScaleFrom(LINE_TIME_SCALE_VARIABLE, LINE_TIME_SCALE_MAX)) Platform::SetLineTimeScale(line);
}

// --json among the arguments before any "--", for an ending before the
// options are all parsed.
bool AsksForJson(int argc, char** argv) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

// An ending before the job runs: the line on standard error and, with
// --json, the report that says it.
int EndBeforeTheJob(bool json, const char* job, const char* port, const char* result, int status,
                    const std::string& text, const char* step = "") {
  JobReport report(job, port, {json, false});
  report.Fail(step, text);
  report.Finish(result, status);
  return status;
}

int ShowUsageError(const UsageError& error, bool json, const char* job = nullptr) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM, error.text.c_str(), PROGRAM);
  return EndBeforeTheJob(json, job, nullptr, "usage", CommandLine::EXIT_USAGE, error.text);
}

UsageError Quoted(const char* format, const std::string& written) {
  char text[200];
  std::snprintf(text, sizeof text, format, written.c_str());
  return {text};
}

// The port and the speed: the option, else the environment's default (an
// empty variable counts as unset),
// else the program's own; each with where it came from, for -v.
struct Setting {
  std::optional<std::string> value;
  std::string source;  // "--port", "GPS_FW_UPDATE_PORT" or "the default"
};

const char PORT_VARIABLE[] = "GPS_FW_UPDATE_PORT";
const char SPEED_VARIABLE[] = "GPS_FW_UPDATE_SPEED";

Setting Choose(const std::optional<std::string>& option, const char* optionName, const char* variable) {
  if (option) return {option, optionName};
  const char* text = std::getenv(variable);
  if (text && *text) return {std::string(text), variable};
  return {std::nullopt, "the default"};
}

// A speed value (from the option or the variable named by from): digits
// only, held by some chip family.
std::optional<UsageError> CheckSpeed(const std::string& text, const std::string& from, uint32_t* speed) {
  char* end = nullptr;
  unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (!std::isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' || value == 0 || value > 0xFFFFFFFFull) {
    std::string what = from[0] == '-' ? "option '" + from + "'" : from;
    return Quoted((what + " needs a line speed in baud, not '%s'").c_str(), text);
  }
  *speed = uint32_t(value);
  std::string refusal = SpeedRefusal(*speed);
  if (refusal.empty()) return std::nullopt;
  return UsageError{refusal};
}

const JobEntry* FindJob(const std::string& word) {
  for (const JobEntry& e : JOBS) {
    if (word == e.word) return &e;
  }
  return nullptr;
}

// The job word and its file among the operands.
std::optional<UsageError> ParseJob(const Options& o, const JobEntry** job, std::optional<std::string>* file) {
  size_t next = 0;
  *job = &JOBS[0];
  if (next < o.operands.size()) {
    *job = FindJob(o.operands[next]);
    if (!*job) return Quoted("unknown job '%s'", o.operands[next]);
    ++next;
  }
  if ((*job)->takesFile && next < o.operands.size()) *file = o.operands[next++];
  if (next < o.operands.size()) return Quoted("unexpected argument '%s'", o.operands[next]);
  if ((*job)->needsFile && !*file) return Quoted("a file is missing for the job '%s'", (*job)->word);
  if (o.probe && (*job)->run != Jobs::Ports)
    return Quoted("--probe applies to the job 'ports' only, not '%s'", (*job)->word);
  if ((o.offset || o.length) && !(*job)->takesRange) {
    return Quoted("--offset and --length do not apply to the job '%s'", (*job)->word);
  }
  if (o.base && !(*job)->takesBase) return Quoted("--base does not apply to the job '%s'", (*job)->word);
  if (o.dryRun && (*job)->run != Jobs::Update && (*job)->run != Jobs::Write) {
    return Quoted("--dry-run applies to update and write, not to the job '%s'", (*job)->word);
  }
  if (o.length && (*job)->run == Jobs::Write) return UsageError{"write takes no --length: the file gives it"};
  return std::nullopt;
}

// What the port's holder runs when it is this program, read from its
// arguments as this program reads its own ("`gps-fw-update read`"); ""
// when another program holds the port or its arguments are not known.
std::string HolderJob() {
  std::vector<std::string> args = Platform::GuardHolderArguments();
  if (args.empty()) return "";
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  Options o;
  const JobEntry* job = nullptr;
  std::optional<std::string> file;
  if (ParseOptions(int(args.size()), argv.data(), &o) || ParseJob(o, &job, &file)) {
    return std::string("`") + PROGRAM + "`";
  }
  return std::string("`") + PROGRAM + " " + job->word + "`";
}

// A byte count or offset below 4 GiB: decimal digits (a leading zero
// changes nothing), or hex digits after 0x; no sign, blank or other base.
std::optional<uint64_t> ParseNumber(const std::string& text) {
  bool hex = text.compare(0, 2, "0x") == 0;
  std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!(hex ? std::isxdigit(u) : std::isdigit(u))) return std::nullopt;
    value = value * (hex ? 16 : 10) + uint64_t(std::isdigit(u) ? u - '0' : std::tolower(u) - 'a' + 10);
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return value;
}

// The range options.
std::optional<UsageError> ParseRange(const Options& o, const JobEntry& job, std::optional<uint64_t>* offset,
                                     std::optional<uint64_t>* length, std::optional<uint64_t>* base) {
  if (o.offset && !(*offset = ParseNumber(*o.offset))) return Quoted("not a byte offset: '%s'", *o.offset);
  if (o.base && !(*base = ParseNumber(*o.base))) return Quoted("not an address: '%s'", *o.base);
  if (o.length && !(*length = ParseNumber(*o.length))) return Quoted("not a byte count: '%s'", *o.length);
  if (*length && **length == 0) return UsageError{"--length 0 is an empty range: give a length of at least 1 byte"};
  if (job.run == Jobs::Erase && o.offset.has_value() != o.length.has_value()) {
    return UsageError{"erase takes --offset and --length together"};
  }
  return std::nullopt;
}

// The waits that serve something: with --gps-control those after each
// switch and the port's opening, and the settle time (--settle) after
// switching back; without it, none.
std::optional<UsageError> CheckWaits(const Options& o, UpdateSequence::Waits* waits) {
  uint32_t settleMs = UpdateSequence::SUCCESS_WAIT_MS;
  if (o.settle) {
    char* end = nullptr;
    double seconds = std::strtod(o.settle->c_str(), &end);
    if (!std::isdigit(static_cast<unsigned char>((*o.settle)[0])) || *end != '\0' || !(seconds <= 3600)) {
      return Quoted("option '--settle' needs a number of seconds from 0 to 3600, not '%s'", *o.settle);
    }
    settleMs = uint32_t(seconds * 1000 + 0.5);
  }
  *waits = o.gpsControl ? UpdateSequence::Waits{UpdateSequence::GPS_CONTROL_WAIT_MS, OPEN_SETTLE_MS, settleMs}
                        : UpdateSequence::Waits{0, 0, 0};
  return std::nullopt;
}

// The settings the options give, checked.
std::optional<UsageError> CheckOptions(const Options& o, const JobEntry& job, const Setting& port,
                                       const Setting& speedText, uint32_t* speed, UpdateSequence::Waits* waits) {
  if (speedText.value) {
    if (std::optional<UsageError> e = CheckSpeed(*speedText.value, speedText.source, speed)) return e;
  }
  if (std::optional<UsageError> e = CheckWaits(o, waits)) return e;
  if (o.quiet && o.verbose) return UsageError{"-q (--quiet) and -v (--verbose) cannot be given together"};
  if (port.value && port.value->size() > SerialPort::PORT_NAME_MAX) {
    return UsageError{"the port name is too long: " + std::to_string(port.value->size()) + " bytes (" + port.source +
                      "); it may have at most " + std::to_string(SerialPort::PORT_NAME_MAX)};
  }
  if (job.asks && !o.yes && !o.dryRun && !Platform::CanAsk()) {
    return UsageError{
        "standard input is not a terminal, so no one can answer the prompt: give --yes to start without it"};
  }
  // With --json the command's output keeps off the report on standard output.
  if (!Platform::SetGpsControlCommand(o.gpsControl ? o.gpsControl->c_str() : nullptr, o.json)) {
    return UsageError{"option '--gps-control' has no command, or a quote that is not closed"};
  }
  return std::nullopt;
}

// Opens where the decoded frames go: the trace file (into *trace, which
// the caller holds for the run), or standard error for -v. False when the
// trace file cannot be written (said why).
bool StartTrace(const Options& o, Platform::Stream* trace) {
  if (!o.trace) {
    if (o.verbose) LinkTrace::SetStream(stderr);
    return true;
  }
  std::string problem;
  *trace = Platform::OpenLogFile(o.trace->c_str(), &problem);
  if (!*trace) {
    std::fprintf(stderr, "%s: cannot write the trace file %s: %s\n", PROGRAM, o.trace->c_str(), problem.c_str());
    return false;
  }
  LinkTrace::SetStream(trace->get());
  return true;
}

// A usage error when a path is longer than the system takes; what names
// the path ("the firmware path").
std::optional<UsageError> PathTooLong(const char* what, const std::string& path) {
  if (path.size() < Platform::LOCAL_PATH_CAPACITY) return std::nullopt;
  return UsageError{std::string(what) + " is " + std::to_string(path.size()) +
                    " bytes long; this system takes paths of at most " +
                    std::to_string(Platform::LOCAL_PATH_CAPACITY - 1) + " bytes"};
}

// Every path the options and the job name, whole: none is ever shortened.
std::optional<UsageError> CheckPaths(const Options& o, const std::optional<std::string>& file) {
  const std::pair<const char*, const std::optional<std::string>*> PATHS[] = {{"the firmware path", &o.firmware},
                                                                             {"the root folder's path", &o.root},
                                                                             {"the trace file's path", &o.trace},
                                                                             {"the job's file path", &file}};
  for (const auto& p : PATHS) {
    if (!*p.second) continue;
    if (std::optional<UsageError> e = PathTooLong(p.first, **p.second)) return e;
  }
  return std::nullopt;
}

// The firmware file: --firmware, or the handheld's path under the root
// (a usage error naming its length when the system cannot take it).
std::optional<std::string> FirmwarePath(const Options& o, std::optional<UsageError>* error) {
  if (o.firmware) return *o.firmware;
  char local[Platform::LOCAL_PATH_CAPACITY];
  if (Platform::LocalPath(UpdateSequence::FIRMWARE_FILE, local, sizeof local)) return std::string(local);
  *error = PathTooLong("the firmware path under the root folder",
                       o.root.value_or(".") + std::string(UpdateSequence::FIRMWARE_FILE));
  return std::nullopt;
}

const char* ResultName(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::Done:
      return "ok";
    case JobOutcome::Cancelled:
      return "cancelled";
    case JobOutcome::Interrupted:
      return "interrupted";
    case JobOutcome::Mismatch:
    case JobOutcome::Failed:
      break;
  }
  return "failed";
}

int ExitStatus(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::Done:
      return CommandLine::EXIT_UPDATED;
    case JobOutcome::Mismatch:
      return CommandLine::EXIT_MISMATCH;
    case JobOutcome::Cancelled:
      return CommandLine::EXIT_CANCELLED;
    case JobOutcome::Interrupted:
      return 128 + SignalFlag::Received();
    case JobOutcome::Failed:
      break;
  }
  return CommandLine::EXIT_FAILED;
}

#ifndef _WIN32
const char GANG_QUESTION[] = "Press Enter (or type y) to start on every board, n to cancel: ";
const char GANG_UPDATE_WHAT[] = "The update rewrites the GPS chip's flash of every board:";
const char GANG_ERASE_WHAT[] =
    "The erase clears, on every board, the sectors the update erases or those that --offset and --length touch:";
const char GANG_WRITE_WHAT[] =
    "The write rewrites, on every board, the sectors of the GPS chip's flash that the file touches:";

// What a job that asks is about to do on every board.
const char* GangWhat(const JobEntry& job) {
  if (job.run == Jobs::Erase) return GANG_ERASE_WHAT;
  return job.run == Jobs::Write ? GANG_WRITE_WHAT : GANG_UPDATE_WHAT;
}

// The job on every port of the command line at once, after one
// confirmation for all of them; the exit status.
int RunGang(const Options& o, const JobEntry& job, const std::optional<std::string>& file, const std::string& firmware,
            int argc, char** argv) {
  GangCommand::Request r;
  r.portValues = o.ports;
  r.arguments = CommandLine::ArgumentsWithoutPorts(argc, argv);
  r.job = job.word;
  r.json = o.json;
  r.quiet = o.quiet;
  r.verbose = o.verbose;
  r.progressFd = o.progressFd.has_value();
  r.trace = o.trace.value_or("");
  r.outputFile = job.run == Jobs::Read ? file.value_or("") : "";
  r.hangSeconds = GangCommand::HANG_SECONDS * Platform::TimeScale();
  std::vector<std::string> ports;
  std::string problem = GangCommand::Check(r, &ports);
  if (!problem.empty()) return ShowUsageError({problem}, o.json, job.word);
  if (job.run == Jobs::Update) {
    FirmwareImage image = {nullptr, 0};
    if (!Jobs::PreloadImage(firmware, o.ignoreAfterTerminator, &image)) return CommandLine::EXIT_FAILED;
    if (!o.firmware) r.sharedFirmware = firmware;
  }
  if (job.asks) {
    std::string what = GangCommand::ConfirmationText(GangWhat(job), ports);
    JobOutcome confirmed = Confirm(o.yes, what.c_str(), GANG_QUESTION);
    if (confirmed != JobOutcome::Done) return ExitStatus(confirmed);
  }
  return GangCommand::Run(r, ports);
}

// The open file descriptor of --progress-fd.
std::optional<int> ProgressFd(const std::string& text) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0 || value > 1 << 20 || fcntl(int(value), F_GETFD) < 0) {
    return std::nullopt;
  }
  return int(value);
}
#endif

}  // namespace

int CommandLine::Run(int argc, char** argv) {
  Options o;
  if (std::optional<UsageError> e = ParseOptions(argc, argv, &o)) return ShowUsageError(*e, AsksForJson(argc, argv));
  if (o.help) {
    PrintHelp();
    return EXIT_UPDATED;
  }
  if (o.version) {
    std::printf("%s %s\n", PROGRAM, GPS_VERSION);
    return EXIT_UPDATED;
  }
  if (o.bashCompletion) {
    std::vector<std::string> jobs, fileJobs;
    for (const JobEntry& e : JOBS) {
      jobs.push_back(e.word);
      if (e.takesFile) fileJobs.push_back(e.word);
    }
    PrintBashCompletion(jobs, fileJobs);
    return EXIT_UPDATED;
  }
  const JobEntry* job = nullptr;
  std::optional<std::string> file;
  std::optional<uint64_t> offset, length, base;
  uint32_t speed = UpdateSequence::FINAL_SPEED;
  UpdateSequence::Waits waits = UpdateSequence::HANDHELD_WAITS;
  std::optional<UsageError> error = ParseJob(o, &job, &file);
  if (!error) error = ParseRange(o, *job, &offset, &length, &base);
  Setting portSetting = Choose(o.port, "--port", PORT_VARIABLE);
  Setting speedSetting = Choose(o.speed, "--speed", SPEED_VARIABLE);
  if (!error) error = CheckOptions(o, *job, portSetting, speedSetting, &speed, &waits);
  if (!error) error = CheckPaths(o, file);
  if (error) return ShowUsageError(*error, o.json, job ? job->word : nullptr);
  Platform::SetConsole(o.quiet, o.json);
  ApplyTestTimeScale();
  if (portSetting.value) Platform::SetSerialDevice(portSetting.value->c_str());
  Platform::SetRoot(o.root.value_or(".").c_str());
  std::optional<std::string> firmware = FirmwarePath(o, &error);
  if (!firmware) return ShowUsageError(*error, o.json, job->word);
  SignalFlag::Install();
#ifndef _WIN32
  if (GangCommand::Applies(o.ports)) return RunGang(o, *job, file, *firmware, argc, argv);
  std::optional<BoardProgress::Writer> progress;
  if (o.progressFd) {
    std::optional<int> fd = ProgressFd(*o.progressFd);
    if (!fd)
      return ShowUsageError(Quoted("option '--progress-fd' needs an open file descriptor, not '%s'", *o.progressFd),
                            o.json, job->word);
    progress.emplace(*fd);
  }
#else
  if (o.ports.size() > 1 || o.progressFd)
    return ShowUsageError({"several ports and --progress-fd need a POSIX system"}, o.json, job->word);
#endif

  std::string port = Platform::SerialPortName(UpdateSequence::PORT_NAME);
  if (o.verbose) {
    std::fprintf(stderr, "%s: port %s (%s), speed %u (%s)\n", PROGRAM, port.c_str(), portSetting.source.c_str(), speed,
                 speedSetting.source.c_str());
  }
  Platform::GuardResult guard =
      job->locks ? Platform::CreateInstanceGuard(UpdateSequence::MUTEX_NAME) : Platform::GUARD_OWNED;
  if (guard == Platform::GUARD_ALREADY_RUNNING) {
    Platform::KeepAwakeRequest(0);
    std::string holderJob = HolderJob();
    const char* by = holderJob.empty() ? nullptr : holderJob.c_str();
    Platform::ShowAlreadyRunning(by);
    return EndBeforeTheJob(o.json, job->word, port.c_str(), "busy", EXIT_ALREADY_RUNNING, Platform::GuardHolder(by),
                           "lock");
  }
  if (guard == Platform::GUARD_ERROR) {
    std::fprintf(stderr, "%s: cannot take the port's lock: %s\n", PROGRAM, Platform::GuardErrorText());
    return EndBeforeTheJob(o.json, job->word, port.c_str(), "failed", EXIT_FAILED,
                           std::string("cannot take the port's lock: ") + Platform::GuardErrorText());
  }
  Platform::Stream trace;
  if (!StartTrace(o, &trace)) {
    return EndBeforeTheJob(o.json, job->word, port.c_str(), "failed", EXIT_FAILED, "cannot write the trace file");
  }
  JobContext context{o,
                     port,
                     speed,
                     *firmware,
                     o.firmware.has_value(),
                     file,
                     offset,
                     length,
                     waits,
                     base,
                     JobReport(job->word, port.c_str(), {o.json, o.quiet})};
  LineResend resend;
  JobOutcome outcome = job->run(context);
  if (o.verbose && resend.Resent() != 0) {
    std::fprintf(stderr, "%s: %u requests sent again after a refused frame or a lost reply\n", PROGRAM,
                 resend.Resent());
  }
  int status = ExitStatus(outcome);
  context.report.Finish(ResultName(outcome), status);
  LinkTrace::SetStream(nullptr);  // before the trace file closes
  return status;
}
