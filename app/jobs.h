#pragma once
// The jobs of the command line: the update, info, read, verify and erase,
// each in its own file; all but the update through the job session (the
// same connection and flash commands as the update). A job's human lines
// and its report go through JobReport; the caller begins and finishes the
// report.
#include <cstdint>

namespace Jobs {

struct Request {
  const char* port;          // the serial device
  uint32_t speed;            // line speed from the agent upload on
  const char* firmwarePath;  // the firmware file (verify's default, info's image range)
  const char* file;          // the job's own file argument; nullptr when none
  bool hasOffset;
  uint64_t offset;
  bool hasLength;
  uint64_t length;
  bool yes;  // erase starts without the prompt
};

enum Outcome { JOB_DONE, JOB_FAILED, JOB_MISMATCH, JOB_CANCELLED };

// After the update sequence: its summary (the part, what was erased or
// that the range was blank, the bytes programmed, the CRC and the time of
// each phase) as human lines after a success, and in the report.
void ReportUpdate(bool updated);
// Shows the chip, the agent's version, the part and its sector map, and
// whether the image's range (or, without a readable firmware file, the
// whole flash) is blank.
Outcome Info(const Request& request);
// Reads [offset, offset + length) of the flash (default: all of it) into
// the file: S3 records when its name ends in .s, .s3 or .srec, else raw.
Outcome Read(const Request& request);
// Compares the flash's checksum over the image's range with the image's;
// on a difference reads the range back and names the first differing
// offset and how many bytes differ (JOB_MISMATCH). Writes nothing.
Outcome Verify(const Request& request);
// Lists the sectors that the range touches (default: those the update
// erases), asks as the update does (JOB_CANCELLED when declined), then
// erases them.
Outcome Erase(const Request& request);

}  // namespace Jobs
