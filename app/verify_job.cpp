// The verify job: does the flash hold the firmware image? Writes nothing.
#include <cstdio>
#include <vector>

#include "app/job_report.h"
#include "app/job_session.h"
#include "app/jobs.h"
#include "app/update_sequence.h"
#include "image/firmware_image.h"
#include "image/image_source.h"

namespace {

// The firmware image at path, or false with the refusal reported.
bool LoadImage(const char* path, FirmwareImage* image) {
  ImageDiagnosis d = LoadFirmwareImage(path, image);
  if (d.result == IMAGE_OK) return true;
  char detail[UpdateSequence::DETAIL_CAPACITY];
  char line[24] = "";
  if (d.line) std::snprintf(line, sizeof line, ", line %u", d.line);
  std::snprintf(detail, sizeof detail, "firmware file %s refused: %s (%s%s)", path, ImageResultText(d.result),
                ImageResultName(d.result), line);
  JobSession::Fail("firmware file", detail);
  return false;
}

// Reads the image's range back and reports where it differs.
Jobs::Outcome ReportDifference(const FirmwareImage& image, uint16_t flashCrc, uint16_t imageCrc) {
  std::vector<uint8_t> flash(image.length);
  if (!JobSession::Read("Reading back", 0, image.length, flash.data())) return Jobs::JOB_FAILED;
  // The comparison below needs only the two buffers, so the connection ends here; Verify returns
  // this function's outcome directly and does not reach its own Close.
  JobSession::Close();
  uint32_t first = image.length, differing = 0;
  for (uint32_t i = 0; i < image.length; ++i) {
    if (flash[i] == image.bytes[i]) continue;
    // The old count is tested, so only the first mismatch sets first: differences at offsets 5 and
    // 9 give first 5 and differing 2.
    if (differing++ == 0) first = i;
  }
  char detail[160];
  std::snprintf(detail, sizeof detail,
                "the flash differs from the image: first at offset 0x%08X, %u byte%s differ%s (flash CRC 0x%04X, "
                "image CRC 0x%04X)",
                first, differing, differing == 1 ? "" : "s", differing == 1 ? "s" : "", flashCrc, imageCrc);
  JobReport::SetNumber("difference", "firstOffset", first);
  JobReport::SetNumber("difference", "bytes", differing);
  JobReport::Complain("gps-fw-update: %s", detail);
  JobReport::Fail("verify", detail);
  // Kept apart from JOB_FAILED, which means that the comparison could not be completed.
  return Jobs::JOB_MISMATCH;
}

}  // namespace

// Compares checksums first and reads the flash back only when they differ, since the read-back
// serves to locate the difference. The image is loaded before the port is opened, so a refused
// file ends the job without a connection.
Jobs::Outcome Jobs::Verify(const Request& request) {
  const char* path = request.file ? request.file : request.firmwarePath;
  FirmwareImage image;
  if (!LoadImage(path, &image)) return JOB_FAILED;
  JobReport::SetText(nullptr, "file", path);
  JobReport::SetNumber("sizes", "imageBytes", image.length);
  JobSession::Part part;
  if (!JobSession::Open(request.port, request.speed, &part)) return JOB_FAILED;
  // An image exactly as large as the flash passes; a larger one would make the checksum run past
  // the part's end.
  if (image.length > part.flashBytes) {
    char detail[160];
    std::snprintf(detail, sizeof detail, "the image is %u bytes; the %s holds %u", image.length, part.name,
                  part.flashBytes);
    JobSession::Fail("range", detail);
    return JOB_FAILED;
  }
  // Both CRCs must cover the same length from the same start value, or equal contents would give
  // different results.
  uint16_t imageCrc = Crc16::Update(image.bytes, image.length, UpdateSequence::CRC_START);
  uint16_t flashCrc = 0;
  double started = JobReport::Now();
  uint32_t r = FlashChecksum(0, image.length, UpdateSequence::CRC_START, &flashCrc);
  // Recorded before the result is checked, so a failed checksum still has its time in the report.
  JobReport::AddPhase("checksum", JobReport::Now() - started);
  if (!JobSession::Check("checksum", "FlashChecksum", r)) return JOB_FAILED;
  JobReport::SetNumber("crc", "image", imageCrc);
  JobReport::SetNumber("crc", "flash", flashCrc);
  if (flashCrc != imageCrc) return ReportDifference(image, flashCrc, imageCrc);
  JobSession::Close();
  JobReport::Say("The flash holds %s: %u bytes from offset 0, CRC 0x%04X", path, image.length, imageCrc);
  return JOB_DONE;
}
