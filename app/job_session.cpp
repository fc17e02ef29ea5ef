// The job session: update mode, connection, identification, and the one
// way a job's failure is reported.
#include "app/job_session.h"

#include <cstdio>

#include "app/job_report.h"
#include "app/update_sequence.h"
#include "link/target_connection.h"
#include "platform/platform.h"

namespace {

// Bytes read between two progress updates.
const uint32_t READ_BLOCK = 4 * FLASH_DATA_MAX;

bool gGpsMode = false;

}  // namespace

bool JobSession::Open(const char* port, uint32_t speed, Part* part) {
  *part = Part();
  part->info = {part->name, part->maker, 0, 0, 0, part->regions, 0, 0, 0};
  UpdateSequence::GpsControl(1);
  gGpsMode = true;
  double started = JobReport::Now();
  JobReport::SetNumber(nullptr, "speed", speed);
  uint32_t r = TargetConnection::Open(port, speed);
  JobReport::AddPhase("connect", JobReport::Now() - started);
  if (r != 0) {
    char detail[UpdateSequence::DETAIL_CAPACITY];
    std::snprintf(detail, sizeof detail, "TargetConnection::Open on %s: link result %s (%u)", port, LinkResultName(r),
                  r);
    Fail("connect", detail);
    return false;
  }
  JobReport::SetChip(TargetConnection::Current);
  started = JobReport::Now();
  r = FlashIdentify(0, 0, &part->interleave, &part->info);
  JobReport::AddPhase("identify", JobReport::Now() - started);
  if (!Check("identify", "FlashIdentify", r)) return false;
  part->flashBytes = part->info.size * part->interleave;
  JobReport::SetPart(part->info, part->interleave);
  JobReport::SetNumber("sizes", "flashBytes", part->flashBytes);
  return true;
}

void JobSession::Close() {
  if (TargetConnection::Current.openFlag) {
    FlashRelease();
    TargetConnection::Close();
  }
  if (gGpsMode) UpdateSequence::GpsControl(0);
  gGpsMode = false;
}

bool JobSession::Check(const char* step, const char* what, uint32_t result) {
  if (result == 0) return true;
  char detail[UpdateSequence::DETAIL_CAPACITY];
  UpdateSequence::DescribeFlashResult(what, result, detail, sizeof detail);
  Fail(step, detail);
  return false;
}

void JobSession::Fail(const char* step, const char* detail) {
  JobReport::Complain("gps-fw-update: failed at %s: %s", step, detail);
  JobReport::Fail(step, detail);
  Close();
}

std::vector<JobSession::Sector> JobSession::SectorsTouching(const Part& part, uint64_t from, uint64_t to) {
  std::vector<Sector> touched;
  uint64_t offset = 0;
  for (uint32_t r = 0; r < part.info.regionCount; ++r) {
    uint64_t size = uint64_t(part.info.regions[r].sectorSize) * part.interleave;
    for (uint32_t i = 0; i < part.info.regions[r].sectorCount; ++i, offset += size) {
      if (offset < to && offset + size > from) touched.push_back({uint32_t(offset), uint32_t(size)});
    }
  }
  return touched;
}

bool JobSession::Read(const char* label, uint32_t offset, uint32_t count, uint8_t* out) {
  double started = JobReport::Now();
  Platform::ProgressStart(label, count);
  for (uint32_t done = 0; done < count;) {
    uint32_t k = count - done < READ_BLOCK ? count - done : READ_BLOCK;
    char what[64];
    std::snprintf(what, sizeof what, "FlashRead of %u bytes at 0x%08X", k, offset + done);
    uint32_t r = FlashRead(offset + done, out + done, k);
    if (r != 0) Platform::ProgressFinish();
    if (!Check("read", what, r)) return false;
    done += k;
    Platform::ProgressAdvance(done);
  }
  Platform::ProgressFinish();
  JobReport::AddPhase("read", JobReport::Now() - started);
  return true;
}
