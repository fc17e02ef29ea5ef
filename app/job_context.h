#pragma once
// What a job works with: the settings the command line worked out, the job's
// own arguments and its report. One is made per run and passed to the job.
#include <cstdint>
#include <optional>
#include <string>

#include "app/job_report.h"
#include "app/options.h"
#include "app/update_sequence.h"

enum class JobOutcome { Done, Failed, Mismatch, Cancelled, Interrupted };

struct JobContext {
  const CommandLine::Options& options;
  std::string port;                 // the serial device
  uint32_t speed;                   // line speed from the agent upload on
  std::string firmwarePath;         // the firmware file (the update's, verify's default, info's image range)
  bool firmwareGiven;               // --firmware named it: never deleted
  std::optional<std::string> file;  // the job's own file argument
  std::optional<uint64_t> offset;   // --offset
  std::optional<uint64_t> length;   // --length
  UpdateSequence::Waits waits;      // none without --gps-control
  std::optional<uint64_t> base;     // --base: subtracted from a file's addresses
  JobReport report;
};
