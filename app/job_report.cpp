// The job report over nlohmann::json: one object built as the job runs,
// written whole at the end.
#include "app/job_report.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "app/signal_flag.h"

namespace {

// A line that cannot be written (a closed output) stops the job as SIGTERM
// would.
void Print(FILE* f, const char* format, va_list args) {
  // The text, the newline and the flush are checked together because stdio buffers: a write that
  // seems to succeed may fail at the flush. The newline and the flush run even after a failed
  // text, and one failure among the three is enough to raise the stop.
  bool written = std::vfprintf(f, format, args) >= 0;
  written = std::fputc('\n', f) != EOF && written;
  if (std::fflush(f) != 0 || !written) SignalFlag::OutputFailed();
}

// The digit count is a minimum, padded with zeros: Hex(0x1F, 4) gives "0x001F", and a larger value
// gets the digits it needs.
std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

}  // namespace

// ordered_json keeps its keys in the order of their first assignment, so the lines below fix the
// head of the object. A later write to one of these keys changes its value, not its place.
JobReport::JobReport(const char* job, const char* port, OutputMode mode)
    : report_(nlohmann::ordered_json::object()), mode_(mode) {
  report_["job"] = job ? nlohmann::ordered_json(job) : nlohmann::ordered_json(nullptr);
  report_["port"] = port ? nlohmann::ordered_json(port) : nlohmann::ordered_json(nullptr);
  // The outcome's keys come first; Finish fills them.
  report_["result"] = nullptr;
  report_["exitStatus"] = nullptr;
  report_["step"] = nullptr;
  report_["detail"] = "";
}

// The object that holds key: the report itself, or its group object.
nlohmann::ordered_json& JobReport::Group(const char* group) {
  // A missing group is added as null and turns into an object at its first keyed write, so it
  // needs no setup. A name that already holds a number or a text cannot serve as a group: nlohmann
  // throws.
  return group ? report_[group] : report_;
}

void JobReport::Say(const char* format, ...) const {
  if (mode_.quiet) return;
  va_list args;
  va_start(args, format);
  Print(mode_.json ? stderr : stdout, format, args);
  va_end(args);
}

void JobReport::Answer(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  Print(mode_.json ? stderr : stdout, format, args);
  va_end(args);
}

void JobReport::Complain(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  Print(stderr, format, args);
  va_end(args);
}

void JobReport::SetChip(const TargetConnection::Connection& chip) {
  nlohmann::ordered_json& c = report_["chip"];
  c["familyId"] = chip.chipId;
  c["variant"] = chip.variantFlag;
  c["referenceClockHz"] = chip.referenceClock;
}

nlohmann::ordered_json JobReport::PartFields(const FlashInfo& info, uint32_t interleave) {
  nlohmann::ordered_json p;
  p["name"] = info.name;
  p["maker"] = info.maker;
  p["deviceId"] = Hex(info.deviceId, 4);
  p["makerId"] = Hex(info.makerId, 4);
  p["chipBytes"] = info.size;
  if (interleave) {
    // Parts count as 16 bits wide here, so an interleave of 2 reports a 32-bit bus.
    p["busWidth"] = 16 * interleave;
    p["interleave"] = interleave;
  }
  p["commandSet"] = std::string(1, char(info.commandSet));
  p["flags"] = info.flags;
  // Starts as an empty array, so a part without regions reports [] and not null.
  nlohmann::ordered_json regions = nlohmann::ordered_json::array();
  for (uint32_t i = 0; i < info.regionCount; ++i) {
    regions.push_back({{"sectors", info.regions[i].sectorCount}, {"sectorBytes", info.regions[i].sectorSize}});
  }
  p["regions"] = regions;
  return p;
}

void JobReport::SetPart(const FlashInfo& info, uint32_t interleave) {
  report_["part"] = PartFields(info, interleave);
}

void JobReport::SetNumber(const char* group, const char* key, uint64_t value) {
  Group(group)[key] = value;
}
void JobReport::SetText(const char* group, const char* key, const std::string& value) {
  Group(group)[key] = value;
}
void JobReport::SetFlag(const char* group, const char* key, bool value) {
  Group(group)[key] = value;
}

// The first push_back turns the null that operator[] added into an array. A report to which no
// sector was added has no "sectors" key from here.
void JobReport::AddSector(uint32_t offset, uint32_t size) {
  report_["sectors"].push_back({{"offset", offset}, {"bytes", size}});
}

void JobReport::Append(const char* list, const nlohmann::ordered_json& item) {
  report_[list].push_back(item);
}

void JobReport::AddPhase(const char* phase, double seconds) {
  std::string key;
  for (const char* c = phase; *c; ++c) {
    // The test against phase comes first so that c[-1] is not read ahead of the string. The cast
    // is needed because toupper is undefined for a negative char.
    if (*c != ' ') key += c != phase && c[-1] == ' ' ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
  }
  nlohmann::ordered_json& p = report_["seconds"][key];
  // A phase named again adds to its earlier time: 1.2 s and then 0.3456 s store 1.546. A new key
  // is null, so it counts as 0.
  double total = (p.is_number() ? p.get<double>() : 0.0) + seconds;
  p = std::round(total * 1000) / 1000;  // milliseconds are as fine as it gets
}

// The clock's epoch is arbitrary, so only the difference of two calls has a meaning.
double JobReport::Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Records the failure and prints nothing. A second call replaces step and detail.
void JobReport::Fail(const std::string& step, const std::string& detail) {
  failed_ = true;
  report_["step"] = step.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(step);
  report_["detail"] = detail;
}

void JobReport::Finish(const char* result, int exitStatus) {
  report_["result"] = result;
  report_["exitStatus"] = exitStatus;
  // Success clears what an earlier Fail stored, so a step and a detail stand only beside a
  // non-zero status. failed_ keeps its value.
  if (exitStatus == 0) {
    report_["step"] = nullptr;
    report_["detail"] = "";
  }
  if (!mode_.json) return;
  // Texts from the chip or the command line need not be UTF-8: replace what is not.
  std::string text = report_.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}
