// The job session: update mode, connection, identification, and the one
// way a job's failure is reported.
#include "app/job_session.h"

#include <cstdio>

#include "app/failure_text.h"
#include "app/signal_flag.h"
#include "app/update_sequence.h"
#include "link/target_connection.h"
#include "platform/platform.h"

namespace {

// Bytes read between two progress updates.
const uint32_t READ_BLOCK = 4 * FLASH_DATA_MAX;
const char UNTOUCHED[] = "the flash was not touched";

}  // namespace

bool JobSession::Open() {
  JobReport& report = context_.report;
  // Both calls stand before the connect, so whichever path below fails, the End it leads to finds
  // them made.
  scope_.EnterGpsMode();
  scope_.ReleasePartAtEnd();
  double started = JobReport::Now();
  report.SetNumber(nullptr, "speed", context_.speed);
  uint32_t r = TargetConnection::Open(context_.port.c_str(), context_.speed, context_.waits.portOpenMs);
  // The time is stored before the result is looked at, so a failed connect still reports how long
  // it took.
  report.AddPhase("connect", JobReport::Now() - started);
  if (r != 0) {
    // Has to run before Fail, which ends the scope.
    scope_.OpenFailed(context_.port, context_.speed);
    char detail[UpdateSequence::DETAIL_CAPACITY];
    std::snprintf(detail, sizeof detail, "TargetConnection::Open on %s: link result %s (%u)", context_.port.c_str(),
                  LinkResultName(r), r);
    Fail("connect", detail);
    return false;
  }
  report.SetChip(TargetConnection::Current);
  if (Stopped("the connect", UNTOUCHED)) return false;
  started = JobReport::Now();
  r = FlashIdentify(0, 0, &part_.interleave, &part_.info);
  report.AddPhase("identify", JobReport::Now() - started);
  if (!Check("identify", "FlashIdentify", r)) return false;
  if (Stopped("the identification", UNTOUCHED)) return false;
  // info.size is the size of one chip, while offsets are bus-wide: 0x200000 bytes at interleave 2
  // make 0x400000.
  part_.flashBytes = part_.info.size * part_.interleave;
  report.SetPart(part_.info, part_.interleave);
  report.SetNumber("sizes", "flashBytes", part_.flashBytes);
  return true;
}

// Takes an operation's result straight from the call. After false the connection is gone, so the
// caller must return without another flash command.
bool JobSession::Check(const char* step, const char* what, uint32_t result) {
  if (result == 0) return true;
  char detail[UpdateSequence::DETAIL_CAPACITY];
  UpdateSequence::DescribeFlashResult(what, result, detail, sizeof detail);
  Fail(step, detail);
  return false;
}

void JobSession::Fail(const char* step, const std::string& detail) {
  context_.report.Complain("gps-fw-update: failed at %s: %s", step, detail.c_str());
  context_.report.Fail(step, detail);
  End();
}

bool JobSession::Stopped(const char* during, const char* flash) {
  int signal = SignalFlag::Received();
  if (signal == 0) return false;
  interrupted_ = true;
  Platform::ProgressFinish();
  // Taken before End, because ending the connection may change the flag that tells whether there
  // was a chip to send back.
  bool wasOpen = TargetConnection::Current.openFlag != 0;
  End();
  std::string text = std::string("stopped by ") + FailureText::SignalName(signal) + " during " + during;
  context_.report.Fail("interrupted", text);
  std::fprintf(stderr, "gps-fw-update: %s; %s.%s\n", text.c_str(), flash,
               wasOpen ? " The GPS chip is back in its boot ROM." : "");
  return true;
}

std::vector<JobSession::Sector> JobSession::SectorsTouching(uint64_t from, uint64_t to) const {
  std::vector<Sector> touched;
  uint64_t offset = 0;
  // Regions lie end to end from offset 0, each with its own sector size, and offset runs on from
  // one to the next.
  for (uint32_t r = 0; r < part_.info.regionCount; ++r) {
    uint64_t size = uint64_t(part_.info.regions[r].sectorSize) * part_.interleave;
    for (uint32_t i = 0; i < part_.info.regions[r].sectorCount; ++i, offset += size) {
      // The range's end is not part of it: with sectors of 0x10000 bytes, [0x8000, 0x10000)
      // touches the first one, and an end of 0x10001 adds the second.
      if (offset < to && offset + size > from) touched.push_back({uint32_t(offset), uint32_t(size)});
    }
  }
  return touched;
}

// out must have room for count bytes. A count of 0 succeeds without a request and without a look
// at the signal.
bool JobSession::Read(const char* label, uint32_t offset, uint32_t count, uint8_t* out) {
  double started = JobReport::Now();
  Platform::ProgressStart(label, count);
  for (uint32_t done = 0; done < count;) {
    if (Stopped("the read", UNTOUCHED)) return false;
    // The last block takes what is left: two full blocks and 10 bytes more end with a request for
    // 10. done is below count here, so the subtraction cannot wrap.
    uint32_t k = count - done < READ_BLOCK ? count - done : READ_BLOCK;
    char what[64];
    std::snprintf(what, sizeof what, "FlashRead of %u bytes at 0x%08X", k, offset + done);
    uint32_t r = FlashRead(offset + done, out + done, k);
    // The progress display has to end before Check prints its failure line.
    if (r != 0) Platform::ProgressFinish();
    if (!Check("read", what, r)) return false;
    done += k;
    Platform::ProgressAdvance(done);
  }
  Platform::ProgressFinish();
  context_.report.AddPhase("read", JobReport::Now() - started);
  return true;
}
