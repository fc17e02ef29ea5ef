// The erase job: the sectors a range touches, listed, confirmed, erased.
#include <cstdio>
#include <string>
#include <vector>

#include "app/confirm.h"
#include "app/job_report.h"
#include "app/job_session.h"
#include "app/jobs.h"
#include "app/update_sequence.h"
#include "platform/platform.h"

namespace {

using Sector = JobSession::Sector;

// The byte range to erase: the context's, or what the update would erase
// (every sector starting below the erase limit). False with the failure
// reported when the given range does not lie within the flash.
bool EraseRange(const JobContext& context, JobSession& session, uint64_t* from, uint64_t* to) {
  uint32_t flashBytes = session.Part().flashBytes;
  if (!context.offset && !context.length) {
    *from = 0;
    *to = flashBytes < UpdateSequence::ERASE_LIMIT ? flashBytes : UpdateSequence::ERASE_LIMIT;
    // The default range is not tested for sectors here; the caller's empty-list check covers it.
    return true;
  }
  *from = *context.offset;
  *to = *context.offset + *context.length;
  // The end is exclusive, so a range may stop exactly at the flash size: offset 0x10000 with
  // length 0x10000 ends at 0x20000 and fits a flash of 0x20000 bytes. A zero length is refused.
  if (*context.length != 0 && *to <= flashBytes) return true;
  char detail[160];
  std::snprintf(detail, sizeof detail, "the range 0x%llX+0x%llX does not lie within the %u-byte flash",
                (unsigned long long)*context.offset, (unsigned long long)*context.length, flashBytes);
  session.Fail("range", detail);
  return false;
}

const char* SectorWord(size_t count) {
  return count == 1 ? "sector" : "sectors";
}

uint64_t TotalBytes(const std::vector<Sector>& sectors) {
  uint64_t total = 0;
  for (const Sector& s : sectors) total += s.size;
  return total;
}

// Lists the sectors.
void List(JobReport& report, const std::vector<Sector>& sectors) {
  // The list must not be empty, because front() and back() are read; Erase checks that first. The
  // last address is inclusive: one sector of 0x10000 bytes at 0x10000 shows as 0x00010000 to
  // 0x0001FFFF.
  report.Say("To erase: %zu %s, %llu bytes from 0x%08X to 0x%08X", sectors.size(), SectorWord(sectors.size()),
             (unsigned long long)TotalBytes(sectors), sectors.front().offset,
             sectors.back().offset + sectors.back().size - 1);
  for (const Sector& s : sectors) {
    report.Say("  0x%08X  %6u KiB", s.offset, s.size / 1024);
    report.AddSector(s.offset, s.size);
  }
}

}  // namespace

// Connects first, because the range check and the sector list need the identified part. The user
// then sees the exact sectors before being asked, and erasing starts only after Confirm returns
// Done.
JobOutcome Jobs::Erase(JobContext& context) {
  JobSession session(context);
  JobReport& report = context.report;
  if (!session.Open()) return session.Failure();
  uint64_t from = 0, to = 0;
  if (!EraseRange(context, session, &from, &to)) return session.Failure();
  // Whole sectors are erased, so the list can cover more than the bytes asked for; that is why it
  // is printed before the question.
  std::vector<Sector> sectors = session.SectorsTouching(from, to);
  if (sectors.empty()) {
    session.Fail("range", "the range touches no sector of the part");
    return session.Failure();
  }
  List(report, sectors);
  char what[96];
  std::snprintf(what, sizeof what, "The erase clears %zu %s of the GPS chip's flash.", sectors.size(),
                SectorWord(sectors.size()));
  JobOutcome confirmed = Confirm(context, what, "Press Enter (or type y) to erase, n to cancel: ");
  if (confirmed != JobOutcome::Done) {
    // The connection is open while the prompt waits, so a refusal has to end the session before
    // the outcome is passed on.
    session.End();
    return confirmed;
  }
  uint64_t total = TotalBytes(sectors), done = 0;
  double started = JobReport::Now();
  Platform::ProgressStart("Erasing", uint32_t(total));
  for (const Sector& s : sectors) {
    // Asked between sectors, so an interruption takes effect after the current sector's erase has
    // returned. A done of 0 means that no erase command has been sent yet, which picks the
    // wording.
    if (session.Stopped("the erase", done ? "the flash is partly erased" : "the flash was not touched")) {
      return session.Failure();
    }
    char what[64];
    std::snprintf(what, sizeof what, "FlashEraseSector at 0x%08X (0x%X bytes)", s.offset, s.size);
    uint32_t r = FlashEraseSector(s.offset, s.size);
    // The progress display is closed before Check reports the failure; on success it stays open
    // for the next sector.
    if (r != 0) Platform::ProgressFinish();
    if (!session.Check("erase", what, r)) return session.Failure();
    // Counted only after the check passed. Three 64 KiB sectors move the progress to 65536, 131072
    // and 196608.
    done += s.size;
    Platform::ProgressAdvance(uint32_t(done));
  }
  Platform::ProgressFinish();
  // The phase time covers the erase loop alone, not the connect or the wait at the prompt.
  report.AddPhase("erase", JobReport::Now() - started);
  session.End();
  report.SetNumber("sizes", "erasedBytes", total);
  report.Say("Erased %zu %s, %llu bytes", sectors.size(), SectorWord(sectors.size()), (unsigned long long)total);
  return JobOutcome::Done;
}
