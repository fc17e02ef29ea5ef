// The verify job: does the flash hold the firmware image, or a file's data
// at its addresses? Compares sector by sector by CRC-32, then reads the
// sectors that differ and names the first differing offset. Writes nothing.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/firmware_trailer.h"
#include "app/flash_wants.h"
#include "app/job_report.h"
#include "app/job_session.h"
#include "app/jobs.h"
#include "app/reupdate.h"
#include "app/sector_diff.h"
#include "app/update_sequence.h"
#include "image/firmware_image.h"
#include "image/flash_file.h"
#include "image/image_source.h"
#include "platform/platform.h"

namespace {

// What to compare with: the firmware image from offset 0 (as the update
// programs it), or the job's file at its addresses.
struct Expected {
  FlashFile::Content content;
  bool firmware;  // the firmware image: its CRC-16 is reported as well
};

// The firmware image at path, or false with the refusal reported.
bool LoadFirmware(JobSession& session, const std::string& path, bool ignoreAfterTerminator, Expected* expected) {
  FirmwareImage image;
  ImageTrailer trailer = {0, 0};
  ImageDiagnosis d = LoadFirmwareImage(path.c_str(), &image, &trailer);
  if (d.result == IMAGE_OK) {
    // The verdict can carry a warning and a refusal independently: a warning is shown and loading
    // goes on, while a refusal ends the job even though the image itself was read without error.
    FirmwareTrailer::Verdict verdict = FirmwareTrailer::Judge(path, trailer, ignoreAfterTerminator);
    if (!verdict.warning.empty()) Platform::ShowWarning(verdict.warning.c_str());
    if (!verdict.refusal.empty()) {
      session.Fail("firmware file", verdict.refusal);
      return false;
    }
    // The bytes are copied because image is local to this function. One piece of the full length
    // makes the firmware look like a file whose data starts at offset 0, so Verify handles both
    // kinds with the same code from here on.
    expected->content.bytes.assign(image.bytes, image.bytes + image.length);
    expected->content.pieces = {{0, 0, image.length, 0}};
    expected->firmware = true;
    return true;
  }
  char detail[UpdateSequence::DETAIL_CAPACITY];
  char line[24] = "";
  if (d.line) std::snprintf(line, sizeof line, ", line %u", d.line);
  std::snprintf(detail, sizeof detail, "firmware file %s refused: %s (%s%s)", path.c_str(), ImageResultText(d.result),
                ImageResultName(d.result), line);
  session.Fail("firmware file", detail);
  return false;
}

// Needs context.file to be set, as it is dereferenced unchecked; Verify calls this only in that
// case. Unlike Write, it passes no offset on, only the base, which is 0 when none was given.
bool LoadFile(const JobContext& context, JobSession& session, Expected* expected) {
  FlashFile::Result file = FlashFile::Load(*context.file, {false, 0, context.base.value_or(0)});
  if (file.ok()) {
    expected->content = file.content;
    expected->firmware = false;
    return true;
  }
  session.Fail("file", *context.file + " refused: " + FlashFile::Describe(file));
  return false;
}

// Reads the known runs of the sectors that differ and reports the first
// offset where the flash differs and how many bytes do.
JobOutcome ReportDifference(JobSession& session, JobReport& report, const std::vector<SectorDiff::Want>& wants,
                            const SectorDiff::Outcome& o, const std::string& crcs) {
  // The sectors were compared by CRC-32 only, which tells that they differ but not where, so their
  // bytes are read back here. first is the first difference met while walking, so it is the lowest
  // offset only as long as wants and their runs are in ascending order.
  uint64_t first = UINT64_MAX, differing = 0;
  for (const SectorDiff::Want& w : wants) {
    if (std::find(o.differing.begin(), o.differing.end(), w.sector.index) == o.differing.end()) continue;
    // Only the known runs are read; the rest of the sector has no expected value. Run bounds count
    // from the sector's start and r.to is exclusive: in a sector at 0x10000, the run 0x100 to
    // 0x180 reads 0x80 bytes at 0x10100, and i = 5 compares w.bytes[0x105] with the flash at
    // 0x10105.
    for (const SectorDiff::Run& r : w.known) {
      std::vector<uint8_t> flash(r.to - r.from);
      if (!session.Read("Reading back", w.sector.offset + r.from, r.to - r.from, flash.data())) {
        return session.Failure();
      }
      for (uint32_t i = 0; i < flash.size(); ++i) {
        if (flash[i] == w.bytes[r.from + i]) continue;
        // The old count is tested, so only the first differing byte sets the offset, while later
        // ones just add to the count.
        if (differing++ == 0) first = w.sector.offset + r.from + i;
      }
    }
  }
  session.End();
  char detail[256];
  // The plural moves between noun and verb: 1 gives "1 byte differs", 5 gives "5 bytes differ".
  std::snprintf(detail, sizeof detail,
                "the flash differs from the image: first at offset 0x%08llX, %llu byte%s differ%s, in %zu of %u "
                "sectors compared by CRC-32%s",
                (unsigned long long)first, (unsigned long long)differing, differing == 1 ? "" : "s",
                differing == 1 ? "s" : "", o.differing.size(), o.compared, crcs.c_str());
  report.SetNumber("difference", "firstOffset", first);
  report.SetNumber("difference", "bytes", differing);
  report.SetNumber("difference", "sectors", o.differing.size());
  report.Complain("gps-fw-update: %s", detail);
  report.Fail("verify", detail);
  // Kept apart from the failure outcomes: the comparison ran to its end and the flash holds
  // something else.
  return JobOutcome::Mismatch;
}

// The firmware image's CRC-16 and the flash's over its range, into the
// report; " (flash CRC ..., image CRC ...)" for the difference line.
bool ReportCrcs(JobSession& session, JobReport& report, const Expected& e, std::string* text) {
  // A file has no CRC-16 to report; text stays empty, which adds nothing to the difference line,
  // and the job goes on.
  if (!e.firmware) return true;
  uint32_t length = uint32_t(e.content.bytes.size());
  // Both sums must begin with the same CRC_START and cover the same length, or equal data would
  // give different values.
  uint16_t imageCrc = Crc16::Update(e.content.bytes.data(), length, UpdateSequence::CRC_START);
  uint16_t flashCrc = 0;
  double started = JobReport::Now();
  uint32_t r = FlashChecksum(0, length, UpdateSequence::CRC_START, &flashCrc);
  // Added before the result is checked, so a failed checksum still leaves its time in the report.
  report.AddPhase("checksum", JobReport::Now() - started);
  if (!session.Check("checksum", "FlashChecksum", r)) return false;
  // The two values are only recorded, not compared: the verdict comes from the CRC-32 comparison
  // of the sectors.
  report.SetNumber("crc", "image", imageCrc);
  report.SetNumber("crc", "flash", flashCrc);
  char crcs[64];
  std::snprintf(crcs, sizeof crcs, " (flash CRC 0x%04X, image CRC 0x%04X)", flashCrc, imageCrc);
  *text = crcs;
  return true;
}

}  // namespace

JobOutcome Jobs::Verify(JobContext& context) {
  JobReport& report = context.report;
  const std::string& path = context.file ? *context.file : context.firmwarePath;
  JobSession session(context);
  Expected expected;
  // The file is loaded before the session is opened, so a bad file is refused without waiting for
  // the chip. Both loaders have already reported the reason through session.Fail when they give
  // false.
  bool loaded = context.file ? LoadFile(context, session, &expected)
                             : LoadFirmware(session, path, context.options.ignoreAfterTerminator, &expected);
  if (!loaded) return session.Failure();
  report.SetText(nullptr, "file", path);
  report.SetNumber("sizes", "imageBytes", expected.content.bytes.size());
  if (!session.Open()) return session.Failure();
  const PartRecord& part = session.Part();
  // Can only be checked once the session is open, since the flash size comes from the part found,
  // and has to come before the checksum and the comparison, which use the data's addresses.
  FlashFile::Result fits = FlashFile::CheckFits({expected.content}, part.flashBytes);
  if (!fits.ok()) {
    char detail[160];
    std::snprintf(detail, sizeof detail, "%s: the data ends at 0x%llX; the %s holds 0x%X bytes", path.c_str(),
                  (unsigned long long)FlashFile::End(expected.content), part.name.data(), part.flashBytes);
    session.Fail("range", detail);
    return session.Failure();
  }
  std::vector<SectorDiff::Want> wants = FlashWants::File(
      SectorDiff::Sectors(part.info.regions, part.info.regionCount, part.interleave), expected.content);
  std::string crcs;
  if (!ReportCrcs(session, report, expected, &crcs)) return session.Failure();
  SectorDiff::Settings settings = {false, nullptr, Reupdate::DIGEST_BYTES_PER_REQUEST, {}};
  SectorDiff::Outcome o = SectorDiff::Differing(wants, settings);
  report.AddPhase("compare", o.seconds[SectorDiff::PHASE_COMPARE]);
  if (!o.ok && !session.Check("compare", o.detail.c_str(), o.result)) return session.Failure();
  report.SetNumber("sizes", "comparedSectors", o.compared);
  // The session is still open here because ReportDifference reads the flash again; it ends the
  // session itself once the reading is done.
  if (!o.differing.empty()) return ReportDifference(session, report, wants, o, crcs);
  session.End();
  // End is one past the last byte, hence the - 1: 0x100 bytes from offset 0 are shown as
  // 0x00000000 to 0x000000FF.
  report.Say("The flash holds %s: %zu bytes from 0x%08llX to 0x%08llX, %u sectors compared by CRC-32", path.c_str(),
             expected.content.bytes.size(), (unsigned long long)FlashFile::Lowest(expected.content),
             (unsigned long long)FlashFile::End(expected.content) - 1, o.compared);
  return JobOutcome::Done;
}
