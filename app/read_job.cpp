// The read job: flash content into a file, raw, as S-records that an
// update takes back, or as Intel HEX; the records carry the flash offsets,
// so that write and verify take the file back at its addresses.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/job_report.h"
#include "app/job_session.h"
#include "app/jobs.h"
#include "image/flash_file.h"
#include "image/image_source.h"
#include "image/srecord_writer.h"
#include "platform/platform.h"

namespace {

// The file's format, told by its name: S3 records for .s, .s3 or .srec,
// Intel HEX for .hex, .ihex or .ihx (any case), raw bytes otherwise.
struct OutputForm {
  const char* suffixes[3];
  const char* name;  // in the report
  const char* text;  // in the human line
};
const OutputForm SRECORD_FORM = {{".s", ".s3", ".srec"}, "srec", "S-records"};
const OutputForm HEX_FORM = {{".hex", ".ihex", ".ihx"}, "ihex", "Intel HEX"};
const OutputForm RAW_FORM = {{nullptr, nullptr, nullptr}, "raw", "raw"};

bool EndsIn(const std::string& path, const OutputForm& form) {
  std::string name = path;
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* suffix : form.suffixes) {
    size_t n = suffix ? std::strlen(suffix) : 0;
    if (n && name.size() > n && name.compare(name.size() - n, n, suffix) == 0) return true;
  }
  return false;
}

const OutputForm& FormOf(const std::string& path) {
  if (EndsIn(path, SRECORD_FORM)) return SRECORD_FORM;
  if (EndsIn(path, HEX_FORM)) return HEX_FORM;
  return RAW_FORM;
}

std::string Text(const OutputForm& form, const std::vector<uint8_t>& data, uint32_t offset) {
  if (&form == &SRECORD_FORM) return SRecordWriter::Format(data.data(), uint32_t(data.size()), offset);
  if (&form == &HEX_FORM) return FlashFile::IntelHex(data.data(), uint32_t(data.size()), offset);
  return std::string(data.begin(), data.end());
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
  const OutputForm& form = FormOf(file);
  std::string text = Text(form, data, uint32_t(offset));
  problem = Platform::WriteOutputFile(file.c_str(), text.data(), text.size());
  if (!problem.empty()) return OutputRefused(report, file, problem);
  uint16_t crc = Crc16::Update(data.data(), uint32_t(length), 0xFFFF);
  report.SetText(nullptr, "file", file);
  report.SetText(nullptr, "format", form.name);
  report.SetNumber("sizes", "offset", offset);
  report.SetNumber("sizes", "bytes", length);
  report.SetNumber("crc", "data", crc);
  report.Say("Read %llu bytes from flash offset 0x%08llX into %s (%s), CRC 0x%04X", (unsigned long long)length,
             (unsigned long long)offset, file.c_str(), form.text, crc);
  return JobOutcome::Done;
}
