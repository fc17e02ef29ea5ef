// The erase job: the sectors a range touches, listed, confirmed, erased.
#include <cstdio>
#include <string>
#include <vector>

#include "app/job_report.h"
#include "app/job_session.h"
#include "app/jobs.h"
#include "app/update_sequence.h"
#include "platform/platform.h"

namespace {

// The byte range to erase: the request's, or what the update would erase
// (every sector starting below the erase limit). False with the failure
// reported when the request's range does not lie within the flash.
bool EraseRange(const Jobs::Request& request, const JobSession::Part& part, uint64_t* from, uint64_t* to) {
  if (!request.hasOffset && !request.hasLength) {
    *from = 0;
    *to = part.flashBytes < UpdateSequence::ERASE_LIMIT ? part.flashBytes : UpdateSequence::ERASE_LIMIT;
    return true;
  }
  *from = request.offset;
  *to = request.offset + request.length;
  if (request.length != 0 && *to <= part.flashBytes) return true;
  char detail[160];
  std::snprintf(detail, sizeof detail, "the range 0x%llX+0x%llX does not lie within the %u-byte flash",
                (unsigned long long)request.offset, (unsigned long long)request.length, part.flashBytes);
  JobSession::Fail("range", detail);
  return false;
}

const char* SectorWord(size_t count) {
  return count == 1 ? "sector" : "sectors";
}

uint64_t TotalBytes(const std::vector<JobSession::Sector>& sectors) {
  uint64_t total = 0;
  for (const JobSession::Sector& s : sectors) total += s.size;
  return total;
}

// Lists the sectors, then asks as the update's warning does (unless yes).
// True to go on.
bool ListAndConfirm(const std::vector<JobSession::Sector>& sectors, bool yes) {
  JobReport::Say("To erase: %zu %s, %llu bytes from 0x%08X to 0x%08X", sectors.size(), SectorWord(sectors.size()),
                 (unsigned long long)TotalBytes(sectors), sectors.front().offset,
                 sectors.back().offset + sectors.back().size - 1);
  for (const JobSession::Sector& s : sectors) {
    JobReport::Say("  0x%08X  %6u KiB", s.offset, s.size / 1024);
    JobReport::AddSector(s.offset, s.size);
  }
  char text[160];
  std::snprintf(text, sizeof text, "Tap OK to erase %zu %s of the GPS flash.\r\nPlease DO NOT power off the device.",
                sectors.size(), SectorWord(sectors.size()));
  Platform::ShowMessage(text, UpdateSequence::CAPTION, Platform::MESSAGE_EXCLAMATION);
  return yes || Platform::Ask("Press Enter (or type y) to erase, n to cancel: ") == Platform::ANSWER_START;
}

}  // namespace

Jobs::Outcome Jobs::Erase(const Request& request) {
  JobSession::Part part;
  if (!JobSession::Open(request.port, request.speed, &part)) return JOB_FAILED;
  uint64_t from = 0, to = 0;
  if (!EraseRange(request, part, &from, &to)) return JOB_FAILED;
  std::vector<JobSession::Sector> sectors = JobSession::SectorsTouching(part, from, to);
  if (sectors.empty()) {
    JobSession::Fail("range", "the range touches no sector of the part");
    return JOB_FAILED;
  }
  if (!ListAndConfirm(sectors, request.yes)) {
    JobSession::Fail("confirm", "cancelled at the prompt; nothing was erased");
    return JOB_CANCELLED;
  }
  uint64_t total = TotalBytes(sectors), done = 0;
  double started = JobReport::Now();
  Platform::ProgressStart("Erasing", uint32_t(total));
  for (const JobSession::Sector& s : sectors) {
    char what[64];
    std::snprintf(what, sizeof what, "FlashEraseSector at 0x%08X (0x%X bytes)", s.offset, s.size);
    uint32_t r = FlashEraseSector(s.offset, s.size);
    if (r != 0) Platform::ProgressFinish();
    if (!JobSession::Check("erase", what, r)) return JOB_FAILED;
    done += s.size;
    Platform::ProgressAdvance(uint32_t(done));
  }
  Platform::ProgressFinish();
  JobReport::AddPhase("erase", JobReport::Now() - started);
  JobSession::Close();
  JobReport::SetNumber("sizes", "erasedBytes", total);
  JobReport::Say("Erased %zu %s, %llu bytes", sectors.size(), SectorWord(sectors.size()), (unsigned long long)total);
  return JOB_DONE;
}
