// The many-boards form of the command line.
#include "app/gang_command.h"

#include <unistd.h>

#include <cstdio>

#include "app/gang_ports.h"
#include "app/gang_run.h"
#include "platform/platform.h"

namespace {

// Settles whether a command line is for many boards, refuses options that boards cannot share, and
// turns the request into a plan for GangRun. Check has to come first: it expands the port list
// that ConfirmationText and Run then take. The placeholder is only looked for here; GangRun
// replaces it, worker by worker.
bool HoldsPlaceholder(const std::string& name) {
  return name.find(GangPorts::PLACEHOLDER) != std::string::npos;
}

// This program's own path, for its workers.
std::string ProgramPath() {
  char path[4096];
  // readlink adds no terminator, so one byte is held back for it.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  return path;
}

}  // namespace

bool GangCommand::Applies(const std::vector<std::string>& portValues) {
  if (portValues.size() > 1) return true;
  // A single pattern counts even if it matches just one device.
  return !portValues.empty() && portValues[0].find_first_of("*?[") != std::string::npos;
}

// *ports is written only when every check passes; after an error it is left as it was.
std::string GangCommand::Check(const Request& r, std::vector<std::string>* ports) {
  if (r.verbose) return "-v shows the frames of one port; with several ports give --trace with {port} in its name";
  if (r.progressFd) return "--progress-fd is for one port";
  if (!r.trace.empty() && !HoldsPlaceholder(r.trace)) {
    return "with several ports every board needs its own trace file: put {port} in its name";
  }
  if (!r.outputFile.empty() && !HoldsPlaceholder(r.outputFile)) {
    return "with several ports every board needs its own file: put {port} in its name, as in 'dump-{port}.bin'";
  }
  GangPorts::Expansion e = GangPorts::Expand(r.portValues);
  if (!e.error.empty()) return e.error;
  std::string clash = GangPorts::TokenClash(e.ports, r.arguments);
  if (!clash.empty()) return clash;
  *ports = e.ports;
  return "";
}

int GangCommand::Run(const Request& r, const std::vector<std::string>& ports) {
  GangRun::Plan plan;
  plan.program = ProgramPath();
  plan.ports = ports;
  plan.arguments = r.arguments;
  // Goes in front, so the job's own arguments keep their order behind it.
  if (!r.sharedFirmware.empty()) plan.arguments.insert(plan.arguments.begin(), {"--firmware", r.sharedFirmware});
  plan.job = r.job;
  plan.json = r.json;
  plan.quiet = r.quiet;
  plan.showLogs = r.job != "update";
  plan.hangSeconds = r.hangSeconds;
  int status = GangRun::Run(plan);
  // Status 0 means every board succeeded without an interruption. After anything else the file
  // stays, so that the failed boards can be run again.
  if (status == 0 && !r.sharedFirmware.empty()) Platform::DeleteFile(r.sharedFirmware.c_str());
  return status;
}

std::string GangCommand::ConfirmationText(const std::string& warning, const std::vector<std::string>& ports) {
  std::string text = warning;
  for (const std::string& port : ports) text += "\n  " + port;
  return text + "\n" + std::to_string(ports.size()) + " boards.";
}
