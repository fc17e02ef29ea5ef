// The dry runs: the plan of the update or the write job, printed and in the
// report's "plan", with an estimate of its time.
#include "app/dry_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/reupdate.h"
#include "app/sector_work.h"
#include "app/update_sequence.h"
#include "image/compressed_image.h"
#include "link/flash_commands.h"

namespace DryRun {
namespace {

// Typical times from the parts' datasheets, by command set and maker (the
// first row that matches): a sector erase takes base + perKiB for each KiB
// of one chip's sector; a word program takes word.
struct Typical {
  // Compared as a char with the command set of the identified part.
  char commandSet;
  const char* maker;  // nullptr: any
  // Seconds. For the 'I' row, a 64 KiB sector takes 0.3 + 0.011 * 64 = 1.004 s.
  double eraseBaseS;
  double erasePerKiBS;
  double wordS;
};
// Order matters: a row with a nullptr maker matches every maker of its command set, so the rows
// naming a maker must stand before it. An 'A' part by SST stops at the first row; an 'A' part by a
// maker not listed falls through to the fourth.
const Typical TYPICAL[] = {
    {'A', "SST", 0.018, 0, 7e-6},        {'A', "SANYO", 0.018, 0, 7e-6},    {'A', "ATMEL", 0.05, 0.0008, 10e-6},
    {'A', nullptr, 0.25, 0.0078, 10e-6}, {'I', nullptr, 0.3, 0.011, 10e-6},
};

const Typical& TypicalOf(const FlashInfo& info) {
  for (const Typical& t : TYPICAL) {
    if (t.commandSet == char(info.commandSet) && (!t.maker || std::strcmp(t.maker, info.maker) == 0)) return t;
  }
  // A command set that no row has gets the last row's times, so the estimate always has something
  // to work with.
  return TYPICAL[sizeof TYPICAL / sizeof TYPICAL[0] - 1];
}

// The plan as lines and in the report, and the estimate of its time: the
// erases, then the programming, which overlaps the line.
void Report(JobContext& context, const PartRecord& part, const std::vector<SectorDiff::Sector>& sectors,
            const SectorDiff::Outcome& o) {
  JobReport& report = context.report;
  const Typical& t = TypicalOf(part.info);
  double eraseS = 0;
  for (uint32_t index : o.erasedSectors) {
    // The index is used as a position in sectors, so the outcome must have been made from this
    // same sector list. The size is divided by the interleave because the chips side by side erase
    // together: a 128 KiB sector over two chips costs the time of 64 KiB.
    eraseS += t.eraseBaseS + t.erasePerKiBS * double(sectors[index].size / part.interleave) / 1024;
  }
  // One word is 2 bytes per chip, and interleaved chips program in parallel. 1 MiB at 10 us a word
  // takes about 5.2 s on one chip and 2.6 s on two.
  double programS = t.wordS * double(o.programmedBytes) / (2 * part.interleave);
  // A byte costs 10 bits on the line: start bit, 8 data bits, stop bit. At 115200 baud that is
  // 11520 bytes a second.
  double lineS = double(o.lineBytes) * 10 / context.speed;
  // As programming and transfer overlap, the slower one sets the time: 4 s of erasing, 5 s of
  // programming and 90 s of line give 94 s, not 99 s.
  double totalS = eraseS + std::max(programS, lineS);
  report.Say("Plan (dry run, nothing changed): %u sectors compared, %u to erase, %u to program", o.compared, o.erased,
             o.programmed);
  for (const SectorDiff::Sector& z : sectors) {
    bool erase = std::count(o.erasedSectors.begin(), o.erasedSectors.end(), z.index) != 0;
    bool program = std::count(o.programmedSectors.begin(), o.programmedSectors.end(), z.index) != 0;
    // Sectors that stay as they are get neither a line nor a report entry, though the compared
    // count above includes them.
    if (!erase && !program) continue;
    report.Say("  0x%08X  %6u KiB  %s", z.offset, z.size / 1024,
               erase && program ? "erase, program"
               : erase          ? "erase"
                                : "program");
    report.AddSector(z.offset, z.size);
  }
  report.Say(
      "%u bytes to program, %llu bytes on the line%s; about %.1f s at %u baud (erase %.1f s, programming "
      "%.1f s, line %.1f s)",
      o.programmedBytes, (unsigned long long)o.lineBytes, o.compressed ? " (compressed)" : "", totalS, context.speed,
      eraseS, programS, lineS);
  report.SetFlag(nullptr, "dryRun", true);
  SectorWork::ReportCounts(report, "plan", o);
  report.SetFlag("plan", "compressed", o.compressed);
  // Adding 0.5 before the cast rounds to the nearest millisecond: 1.2346 s becomes 1235.
  report.SetNumber("plan", "milliseconds", uint64_t(totalS * 1000 + 0.5));
}

// The fixed sequence's plan: the blank check decides whether every sector
// below the erase limit is erased; the whole image is programmed.
SectorDiff::Outcome FullPlan(const std::vector<SectorDiff::Sector>& sectors, const PartRecord& part,
                             const FirmwareImage& image, bool compress, uint32_t* result) {
  // This outcome is filled by hand, without a sector comparison, so compared is left as the
  // Outcome's constructor sets it.
  SectorDiff::Outcome o;
  *result = FlashBlankCheck(0, image.length);
  bool blank = *result == FLASH_OK;
  // Not blank is an answer rather than a failure, so it is cleared before the caller checks the
  // result. Other codes stay in *result, and the caller then drops the plan.
  if (*result == FLASH_ERR_NOT_BLANK) *result = 0;
  uint32_t eraseEnd = SectorDiff::FullEraseEnd(sectors, part.info.size, UpdateSequence::ERASE_LIMIT);
  for (const SectorDiff::Sector& z : sectors) {
    // A sector counts by where it starts: one that begins below eraseEnd is listed with its whole
    // size, even if it reaches past that address.
    if (!blank && z.offset < eraseEnd) {
      o.erasedSectors.push_back(z.index);
      o.erasedBytes += z.size;
    }
    // A last sector that the image fills only in part is still listed; programmedBytes below
    // counts the image's own length.
    if (z.offset < image.length) o.programmedSectors.push_back(z.index);
  }
  o.erased = uint32_t(o.erasedSectors.size());
  o.programmed = uint32_t(o.programmedSectors.size());
  o.programmedBytes = image.length;
  CompressedImage::Plan plan;
  // The && chain builds the compressed form only when compression is on, and plan is read further
  // down only if Build succeeded and the saving was judged worth it.
  o.compressed = compress && CompressedImage::Build(image.bytes, image.length, &plan) &&
                 CompressedImage::WorthIt(image.length, plan);
  o.lineBytes =
      o.compressed ? CompressedImage::CompressedLineBytes(plan) : CompressedImage::PlainLineBytes(image.length);
  o.ok = true;
  return o;
}

}  // namespace

// Opens its own session, rejects an image larger than the part, then takes the plan from FullPlan
// or from Reupdate. Failures go through the session, so that they are reported before Failure()
// gives the outcome.
JobOutcome Update(JobContext& context, const FirmwareImage& image) {
  JobSession session(context);
  if (!session.Open()) return session.Failure();
  const PartRecord& part = session.Part();
  if (image.length > part.flashBytes) {
    char detail[160];
    std::snprintf(detail, sizeof detail, "the image is %u bytes; the %s holds %u", image.length, part.name.data(),
                  part.flashBytes);
    session.Fail("range", detail);
    return session.Failure();
  }
  std::vector<SectorDiff::Sector> sectors = SectorWork::PartSectors(part);
  SectorDiff::Settings settings = SectorWork::JobSettings(context);
  SectorDiff::Outcome o;
  uint32_t result = 0;
  if (context.options.full) {
    o = FullPlan(sectors, part, image, settings.compress, &result);
  } else {
    Reupdate::Result r = Reupdate::Run(part.info, part.interleave, image.bytes, image.length, settings, true);
    o = r.diff;
    result = o.ok ? 0 : o.result;
    // This refusal has advice of its own, worked out from the part and the image length, so it is
    // reported here instead of through the general check below.
    if (!o.ok && r.diff.refusedPastErase) {
      session.Fail("plan", Reupdate::PastEraseEndAdvice(r, part.info, part.interleave, image.length));
      return session.Failure();
    }
  }
  if (!session.Check("plan", context.options.full ? "FlashBlankCheck" : o.detail.c_str(), result)) {
    return session.Failure();
  }
  // The connection ends before the plan is printed, since Report works only from data already
  // gathered.
  session.End();
  Report(context, part, sectors, o);
  return JobOutcome::Done;
}

// The caller has already opened the session; this compares the wants, ends the session and
// reports. The sector list is built afresh for Report, which looks sectors up by index.
JobOutcome Write(JobContext& context, JobSession& session, std::vector<SectorDiff::Want>& wants) {
  const PartRecord& part = session.Part();
  SectorDiff::Outcome o = SectorDiff::Compare(wants, SectorWork::JobSettings(context));
  if (!o.ok && !session.Check("plan", o.detail.c_str(), o.result)) return session.Failure();
  session.End();
  Report(context, part, SectorWork::PartSectors(part), o);
  return JobOutcome::Done;
}

}  // namespace DryRun
