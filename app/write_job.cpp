// The write job: a file's data at its addresses (raw data at --offset),
// changing only the sectors that differ and keeping every byte of them
// outside the data.
#include <cstdio>
#include <string>
#include <vector>

#include "app/confirm.h"
#include "app/dry_run.h"
#include "app/flash_wants.h"
#include "app/job_report.h"
#include "app/job_session.h"
#include "app/jobs.h"
#include "app/sector_diff.h"
#include "app/sector_work.h"
#include "app/update_sequence.h"
#include "platform/platform.h"

namespace {

// Says what will be written.
void Describe(JobReport& report, const std::string& path, const FlashFile::Content& content, size_t sectors) {
  report.Say("To write: %s (%s), %zu bytes from 0x%08llX to 0x%08llX, in %zu %s", path.c_str(),
             FlashFile::FormatName(content.format), content.bytes.size(),
             (unsigned long long)FlashFile::Lowest(content), (unsigned long long)FlashFile::End(content) - 1, sectors,
             sectors == 1 ? "sector" : "sectors");
}

// Called before the outcome is checked, so a failed or stopped write also leaves its counts and
// phase times in the report. The phase values serve as indexes into o.seconds, so they must run
// from 0 without gaps.
void ReportOutcome(JobReport& report, const SectorDiff::Outcome& o) {
  SectorWork::ReportCounts(report, "sizes", o);
  report.SetFlag(nullptr, "compressed", o.compressed);
  for (int p = 0; p < SectorDiff::PHASE_COUNT; ++p) {
    report.AddPhase(SectorDiff::PhaseName(SectorDiff::Phase(p)), o.seconds[p]);
  }
}

}  // namespace

JobOutcome Jobs::Write(JobContext& context) {
  JobReport& report = context.report;
  const std::string& path = *context.file;
  // The flag tells an explicit offset of 0 from none at all: the first gives {true, 0, ...}, the
  // second {false, 0, ...}.
  FlashFile::Placement placement = {context.offset.has_value(), context.offset.value_or(0), context.base.value_or(0)};
  FlashFile::Result file = FlashFile::Load(path, placement);
  report.SetText(nullptr, "file", path);
  if (!file.ok()) {
    std::string detail = path + " refused: " + FlashFile::Describe(file);
    // No session exists yet, so the refusal goes straight to the report, and the line can say that
    // the flash was not touched.
    report.Complain("gps-fw-update: failed at file: %s; the flash was not touched", detail.c_str());
    report.Fail("file", detail);
    return JobOutcome::Failed;
  }
  report.SetText(nullptr, "format", FlashFile::FormatName(file.content.format));
  report.SetNumber("sizes", "bytes", file.content.bytes.size());
  JobSession session(context);
  if (!session.Open()) return session.Failure();
  const PartRecord& part = session.Part();
  FlashFile::Result fits = FlashFile::CheckFits(file, part.flashBytes);
  if (!fits.ok()) {
    char size[64];
    std::snprintf(size, sizeof size, " (the flash holds 0x%X bytes)", part.flashBytes);
    session.Fail("range", path + " refused: " + FlashFile::Describe(fits) + size);
    return JobOutcome::Failed;
  }
  std::vector<SectorDiff::Want> wants = FlashWants::File(SectorWork::PartSectors(part), file.content);
  Describe(report, path, file.content, wants.size());
  // Branches off after the load, the opening and the range check, so a dry run meets the same
  // refusals as a real write, but before the question and before Apply.
  if (context.options.dryRun) return DryRun::Write(context, session, wants);
  JobOutcome confirmed =
      Confirm(context, "The write rewrites the sectors of the GPS chip's flash that the file touches.",
              "Press Enter (or type y) to write, n to cancel: ");
  // Whatever the answer was, other than a yes, becomes the job's outcome; the session is ended
  // first, and Apply has not run.
  if (confirmed != JobOutcome::Done) {
    session.End();
    return confirmed;
  }
  SectorDiff::Outcome o = SectorDiff::Apply(wants, SectorWork::JobSettings(context));
  ReportOutcome(report, o);
  if (!o.ok) {
    // A nonzero result takes precedence: its description replaces both the stop text and the plain
    // detail. The note is appended in each case, and o.stopped alone decides between Interrupted
    // and Failed, whichever text was chosen.
    std::string detail = o.stopped ? "stopped on request; the sectors being rewritten may be half done" : o.detail;
    if (o.result != 0) {
      char described[UpdateSequence::DETAIL_CAPACITY];
      UpdateSequence::DescribeFlashResult(o.detail.c_str(), o.result, described, sizeof described);
      detail = described;
    }
    session.Fail(SectorDiff::PhaseName(o.phase), detail + o.note);
    return o.stopped ? JobOutcome::Interrupted : JobOutcome::Failed;
  }
  session.End();
  // The line bytes are rounded up to whole KiB: 1 byte gives (1 + 1023) / 1024 = 1, 1025 bytes
  // give 2, and 0 stays 0.
  report.Say(
      "Wrote %s (%s) at its addresses: %u sectors compared, %u erased, %u programmed (%u bytes, %llu KiB on the "
      "line%s); every touched sector's CRC-32 verified",
      path.c_str(), FlashFile::FormatName(file.content.format), o.compared, o.erased, o.programmed, o.programmedBytes,
      (unsigned long long)((o.lineBytes + 1023) / 1024), o.compressed ? ", compressed" : "");
  return JobOutcome::Done;
}
