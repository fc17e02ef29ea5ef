// The read job: flash content into a file, raw or as S-records that an
// update takes back.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/job_report.h"
#include "app/job_session.h"
#include "app/jobs.h"
#include "image/image_source.h"
#include "image/srecord_writer.h"
#include "platform/platform.h"

namespace {

// True when the file name ends in .s, .s3 or .srec (any case).
bool WantsSRecords(const std::string& path) {
  std::string name = path;
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* suffix : {".s", ".s3", ".srec"}) {
    size_t n = std::strlen(suffix);
    if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) return true;
  }
  return false;
}

// The output file cannot be written: said, and the job has failed.
JobOutcome OutputRefused(JobReport& report, const std::string& file, const std::string& problem) {
  std::string detail = "the output file " + file + " " + problem;
  report.Complain("gps-fw-update: failed at write: %s", detail.c_str());
  report.Fail("write", detail);
  return JobOutcome::Failed;
}

}  // namespace

JobOutcome Jobs::Read(JobContext& context) {
  JobReport& report = context.report;
  const std::string& file = *context.file;
  // Refused before the chip is touched, so that no read is lost to it.
  std::string problem = Platform::OutputFileProblem(file.c_str());
  if (!problem.empty()) return OutputRefused(report, file, problem);
  JobSession session(context);
  if (!session.Open()) return session.Failure();
  uint32_t flashBytes = session.Part().flashBytes;
  uint64_t offset = context.offset.value_or(0);
  uint64_t length = context.length ? *context.length : flashBytes > offset ? flashBytes - offset : 0;
  if (offset + length > flashBytes || length == 0) {
    char detail[160];
    std::snprintf(detail, sizeof detail, "the range 0x%llX+0x%llX does not lie within the %u-byte flash",
                  (unsigned long long)offset, (unsigned long long)length, flashBytes);
    session.Fail("range", detail);
    return session.Failure();
  }
  std::vector<uint8_t> data(length);
  if (!session.Read("Reading", uint32_t(offset), uint32_t(length), data.data())) return session.Failure();
  session.End();
  bool records = WantsSRecords(file);
  std::string text = records ? SRecordWriter::Format(data.data(), uint32_t(length), uint32_t(offset))
                             : std::string(data.begin(), data.end());
  problem = Platform::WriteOutputFile(file.c_str(), text.data(), text.size());
  if (!problem.empty()) return OutputRefused(report, file, problem);
  uint16_t crc = Crc16::Update(data.data(), uint32_t(length), 0xFFFF);
  report.SetText(nullptr, "file", file);
  report.SetText(nullptr, "format", records ? "srec" : "raw");
  report.SetNumber("sizes", "offset", offset);
  report.SetNumber("sizes", "bytes", length);
  report.SetNumber("crc", "data", crc);
  report.Say("Read %llu bytes from flash offset 0x%08llX into %s (%s), CRC 0x%04X", (unsigned long long)length,
             (unsigned long long)offset, file.c_str(), records ? "S-records" : "raw", crc);
  return JobOutcome::Done;
}
