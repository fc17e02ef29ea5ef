// The job report over nlohmann::json: one object built as the job runs,
// written whole at the end.
#include "app/job_report.h"

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace {

nlohmann::ordered_json gReport;
bool gJson = false;
bool gQuiet = false;
bool gFailed = false;

// The object that holds key: the report itself, or its group object.
nlohmann::ordered_json& Group(const char* group) {
  return group ? gReport[group] : gReport;
}

void Print(FILE* f, const char* format, va_list args) {
  std::vfprintf(f, format, args);
  std::fputc('\n', f);
  std::fflush(f);
}

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

}  // namespace

void JobReport::Begin(const char* job, const char* port, bool json, bool quiet) {
  gReport = nlohmann::ordered_json::object();
  gReport["job"] = job;
  gReport["port"] = port;
  // The outcome's keys come first; Finish fills them.
  gReport["result"] = nullptr;
  gReport["step"] = nullptr;
  gReport["detail"] = "";
  gJson = json;
  gQuiet = quiet;
  gFailed = false;
}

bool JobReport::Quiet() {
  return gQuiet;
}

void JobReport::Say(const char* format, ...) {
  if (gQuiet) return;
  va_list args;
  va_start(args, format);
  Print(gJson ? stderr : stdout, format, args);
  va_end(args);
}

void JobReport::Complain(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Print(stderr, format, args);
  va_end(args);
}

void JobReport::SetChip(const TargetConnection::Connection& chip) {
  nlohmann::ordered_json& c = gReport["chip"];
  c["familyId"] = chip.chipId;
  c["variant"] = chip.variantFlag;
  c["referenceClockHz"] = chip.referenceClock;
}

void JobReport::SetPart(const FlashInfo& info, uint32_t interleave) {
  nlohmann::ordered_json& p = gReport["part"];
  p["name"] = info.name;
  p["maker"] = info.maker;
  p["deviceId"] = Hex(info.deviceId, 4);
  p["makerId"] = Hex(info.makerId, 4);
  p["chipBytes"] = info.size;
  p["busWidth"] = 16 * interleave;
  p["interleave"] = interleave;
  p["commandSet"] = std::string(1, char(info.commandSet));
  p["flags"] = info.flags;
  nlohmann::ordered_json regions = nlohmann::ordered_json::array();
  for (uint32_t i = 0; i < info.regionCount; ++i) {
    regions.push_back({{"sectors", info.regions[i].sectorCount}, {"sectorBytes", info.regions[i].sectorSize}});
  }
  p["regions"] = regions;
}

void JobReport::SetNumber(const char* group, const char* key, uint64_t value) {
  Group(group)[key] = value;
}
void JobReport::SetText(const char* group, const char* key, const char* value) {
  Group(group)[key] = value;
}
void JobReport::SetFlag(const char* group, const char* key, bool value) {
  Group(group)[key] = value;
}

void JobReport::AddSector(uint32_t offset, uint32_t size) {
  gReport["sectors"].push_back({{"offset", offset}, {"bytes", size}});
}

void JobReport::AddPhase(const char* phase, double seconds) {
  nlohmann::ordered_json& p = gReport["seconds"][phase];
  double total = (p.is_number() ? p.get<double>() : 0.0) + seconds;
  p = std::round(total * 1000) / 1000;  // milliseconds are as fine as it gets
}

double JobReport::Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void JobReport::Fail(const char* step, const char* detail) {
  gFailed = true;
  gReport["step"] = step;
  gReport["detail"] = detail;
}

void JobReport::Finish(bool ok) {
  bool success = ok && !gFailed;
  gReport["result"] = success ? "ok" : "failed";
  if (success) {
    gReport["step"] = nullptr;
    gReport["detail"] = "";
  }
  if (!gJson) return;
  // Texts from the chip or the command line need not be UTF-8: replace what is not.
  std::string text = gReport.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}
