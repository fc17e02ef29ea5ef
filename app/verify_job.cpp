// The verify job: does the flash hold the firmware image? Writes nothing.
#include <cstdio>
#include <vector>

#include "app/firmware_trailer.h"
#include "app/job_report.h"
#include "app/job_session.h"
#include "app/jobs.h"
#include "app/update_sequence.h"
#include "image/firmware_image.h"
#include "image/image_source.h"
#include "platform/platform.h"

namespace {

// The firmware image at path, or false with the refusal reported.
bool LoadImage(JobSession& session, const std::string& path, bool ignoreAfterTerminator, FirmwareImage* image) {
  ImageTrailer trailer = {0, 0};
  ImageDiagnosis d = LoadFirmwareImage(path.c_str(), image, &trailer);
  if (d.result == IMAGE_OK) {
    FirmwareTrailer::Verdict verdict = FirmwareTrailer::Judge(path, trailer, ignoreAfterTerminator);
    if (!verdict.warning.empty()) Platform::ShowWarning(verdict.warning.c_str());
    if (verdict.refusal.empty()) return true;
    session.Fail("firmware file", verdict.refusal);
    return false;
  }
  char detail[UpdateSequence::DETAIL_CAPACITY];
  char line[24] = "";
  if (d.line) std::snprintf(line, sizeof line, ", line %u", d.line);
  std::snprintf(detail, sizeof detail, "firmware file %s refused: %s (%s%s)", path.c_str(), ImageResultText(d.result),
                ImageResultName(d.result), line);
  session.Fail("firmware file", detail);
  return false;
}

// Reads the image's range back and reports where it differs.
JobOutcome ReportDifference(JobSession& session, JobReport& report, const FirmwareImage& image, uint16_t flashCrc,
                            uint16_t imageCrc) {
  std::vector<uint8_t> flash(image.length);
  if (!session.Read("Reading back", 0, image.length, flash.data())) return session.Failure();
  session.End();
  uint32_t first = image.length, differing = 0;
  for (uint32_t i = 0; i < image.length; ++i) {
    if (flash[i] == image.bytes[i]) continue;
    if (differing++ == 0) first = i;
  }
  char detail[160];
  std::snprintf(detail, sizeof detail,
                "the flash differs from the image: first at offset 0x%08X, %u byte%s differ%s (flash CRC 0x%04X, "
                "image CRC 0x%04X)",
                first, differing, differing == 1 ? "" : "s", differing == 1 ? "s" : "", flashCrc, imageCrc);
  report.SetNumber("difference", "firstOffset", first);
  report.SetNumber("difference", "bytes", differing);
  report.Complain("gps-fw-update: %s", detail);
  report.Fail("verify", detail);
  return JobOutcome::Mismatch;
}

}  // namespace

JobOutcome Jobs::Verify(JobContext& context) {
  JobSession session(context);
  JobReport& report = context.report;
  const std::string& path = context.file ? *context.file : context.firmwarePath;
  FirmwareImage image;
  if (!LoadImage(session, path, context.options.ignoreAfterTerminator, &image)) return session.Failure();
  report.SetText(nullptr, "file", path);
  report.SetNumber("sizes", "imageBytes", image.length);
  if (!session.Open()) return session.Failure();
  const PartRecord& part = session.Part();
  if (image.length > part.flashBytes) {
    char detail[160];
    std::snprintf(detail, sizeof detail, "the image is %u bytes; the %s holds %u", image.length, part.name.data(),
                  part.flashBytes);
    session.Fail("range", detail);
    return session.Failure();
  }
  uint16_t imageCrc = Crc16::Update(image.bytes, image.length, UpdateSequence::CRC_START);
  uint16_t flashCrc = 0;
  double started = JobReport::Now();
  uint32_t r = FlashChecksum(0, image.length, UpdateSequence::CRC_START, &flashCrc);
  report.AddPhase("checksum", JobReport::Now() - started);
  if (!session.Check("checksum", "FlashChecksum", r)) return session.Failure();
  report.SetNumber("crc", "image", imageCrc);
  report.SetNumber("crc", "flash", flashCrc);
  if (flashCrc != imageCrc) return ReportDifference(session, report, image, flashCrc, imageCrc);
  session.End();
  report.Say("The flash holds %s: %u bytes from offset 0, CRC 0x%04X", path.c_str(), image.length, imageCrc);
  return JobOutcome::Done;
}
