#pragma once
// What every job but the update shares: the GPS update mode, the
// connection to the agent, the identified part and the report of the step
// that failed. A job opens the session and works through the flash
// commands; whichever way it leaves, the session's scope ends the
// connection, which leaves the chip back in its boot ROM.
#include <cstdint>
#include <string>
#include <vector>

#include "app/connection_scope.h"
#include "app/job_context.h"
#include "app/part_record.h"

class JobSession {
 public:
  explicit JobSession(JobContext& context) : context_(context), scope_(context.waits.modeSwitchMs) {}

  // Enters the GPS update mode, opens the connection (the agent at the
  // context's speed) and identifies the part, with the chip and the part in
  // the report and the time in its "connect" and "identify" phases. False
  // after a failure, which is reported and has ended the session.
  bool Open();
  // Releases the part, ends the connection and leaves the GPS update mode.
  void End() { scope_.End(); }

  const PartRecord& Part() const { return part_; }

  // The result of a flash operation at a job's step: true for 0; otherwise
  // the failure is reported (step, what failed and the result by name) and
  // the session ended.
  bool Check(const char* step, const char* what, uint32_t result);
  // A failure found by the job itself: reported, and the session ended.
  void Fail(const char* step, const std::string& detail);

  // At an exchange boundary: true when a signal asked to stop. The session
  // is then ended (the chip back in its boot ROM) and the stop said on a
  // line of its own, with during (what the job was doing) and flash (what
  // the flash holds).
  bool Stopped(const char* during, const char* flash);
  // How a job ends after a false from the session: Interrupted after a
  // stop, else Failed.
  JobOutcome Failure() const { return interrupted_ ? JobOutcome::Interrupted : JobOutcome::Failed; }

  // Reads count bytes from offset into out in requests of FLASH_DATA_MAX,
  // with progress under label and the time in the "read" phase. False after
  // a failure (reported at the step "read").
  bool Read(const char* label, uint32_t offset, uint32_t count, uint8_t* out);

  struct Sector {
    uint32_t offset;  // bus-wide, as the agent's sector commands take them
    uint32_t size;
  };
  // The part's sectors that the byte range [from, to) touches, from its
  // regions (each sector interleave times its size in the part description).
  std::vector<Sector> SectorsTouching(uint64_t from, uint64_t to) const;

 private:
  JobContext& context_;
  PartRecord part_;
  ConnectionScope scope_;
  bool interrupted_ = false;
};
