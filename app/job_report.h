#pragma once
// What a job tells its user: human lines as it goes (standard output, or
// standard error when the result is machine-read; nothing when quiet;
// failures always on standard error), and at the end one JSON object on
// standard output when asked for, with the job, the port, the chip, the
// part, the job's own fields, the seconds per phase and the result.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "link/flash_commands.h"
#include "link/target_connection.h"
#include "platform/printf_format.h"

// Where a job's lines go.
struct OutputMode {
  bool json = false;   // end with the JSON object; standard output is kept for it
  bool quiet = false;  // failures only
};

class JobReport {
 public:
  // job and port may be null (a usage error names neither).
  JobReport(const char* job, const char* port, OutputMode mode);

  bool Quiet() const { return mode_.quiet; }

  // A human line (printf form, newline added).
  void Say(const char* format, ...) const PRINTF_FORMAT(2, 3);
  // A line of the job's answer (what info shows): printed also when quiet.
  void Answer(const char* format, ...) const PRINTF_FORMAT(2, 3);
  // A failure line on standard error, also when quiet.
  void Complain(const char* format, ...) const PRINTF_FORMAT(2, 3);

  // The chip as the connection found it, and the identified part.
  void SetChip(const TargetConnection::Connection& chip);
  void SetPart(const FlashInfo& info, uint32_t interleave);
  // A part's fields as every report shows them; with interleave 0 without
  // its bus (a part of the catalogue, on no bus yet).
  static nlohmann::ordered_json PartFields(const FlashInfo& info, uint32_t interleave);
  // The job's own fields, at the top level or, with group, inside that
  // object ("sizes", "crc", ...).
  void SetNumber(const char* group, const char* key, uint64_t value);
  void SetText(const char* group, const char* key, const std::string& value);
  void SetFlag(const char* group, const char* key, bool value);
  // One sector in the report's "sectors" list.
  void AddSector(uint32_t offset, uint32_t size);
  // One item at the end of the report's list named list.
  void Append(const char* list, const nlohmann::ordered_json& item);
  // Adds seconds to the named phase ("blank check" is the key
  // "blankCheck").
  void AddPhase(const char* phase, double seconds);

  // Seconds on a steady clock, for phase times.
  static double Now();

  // The job failed at step ("connect", "identify", ...; "" for none) for
  // detail.
  void Fail(const std::string& step, const std::string& detail);
  bool Failed() const { return failed_; }
  // Ends the report with its result ("ok", "failed", "cancelled",
  // "interrupted", "usage", "busy") and the exit status: writes the JSON
  // object when asked for.
  void Finish(const char* result, int exitStatus);

 private:
  nlohmann::ordered_json& Group(const char* group);

  nlohmann::ordered_json report_;
  OutputMode mode_;
  bool failed_ = false;
};
