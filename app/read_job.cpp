// The read job: flash content into a file, raw or as S-records that an
// update takes back.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/job_report.h"
#include "app/job_session.h"
#include "app/jobs.h"
#include "image/image_source.h"
#include "image/srecord_writer.h"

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

// Writes text to path through a temporary file beside it, so that a failed
// write leaves no half file under the name. False with *error set.
bool WriteWhole(const std::string& path, const std::string& text, std::string* error) {
  std::string temporary = path + ".part";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) {
    *error = "cannot write " + temporary + ": " + std::strerror(errno);
    return false;
  }
  bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  written = std::fclose(f) == 0 && written;
  if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  *error = "cannot write " + path + ": " + std::strerror(errno);
  std::remove(temporary.c_str());
  return false;
}

}  // namespace

JobOutcome Jobs::Read(JobContext& context) {
  JobSession session(context);
  if (!session.Open()) return JobOutcome::Failed;
  JobReport& report = context.report;
  uint32_t flashBytes = session.Part().flashBytes;
  uint64_t offset = context.offset.value_or(0);
  uint64_t length = context.length ? *context.length : flashBytes > offset ? flashBytes - offset : 0;
  if (offset + length > flashBytes || length == 0) {
    char detail[160];
    std::snprintf(detail, sizeof detail, "the range 0x%llX+0x%llX does not lie within the %u-byte flash",
                  (unsigned long long)offset, (unsigned long long)length, flashBytes);
    session.Fail("range", detail);
    return JobOutcome::Failed;
  }
  std::vector<uint8_t> data(length);
  if (!session.Read("Reading", uint32_t(offset), uint32_t(length), data.data())) return JobOutcome::Failed;
  session.End();
  const std::string& file = *context.file;
  bool records = WantsSRecords(file);
  std::string error;
  std::string text = records ? SRecordWriter::Format(data.data(), uint32_t(length), uint32_t(offset))
                             : std::string(data.begin(), data.end());
  if (!WriteWhole(file, text, &error)) {
    report.Complain("gps-fw-update: failed at write: %s", error.c_str());
    report.Fail("write", error);
    return JobOutcome::Failed;
  }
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
