// The update job: the firmware file checked before the chip is touched, the
// prompt, the update sequence, its summary, and after a failure or an
// interruption the plain sentence and the end of the connection.
#include <cstdio>
#include <string>

#include "app/confirm.h"
#include "app/connection_scope.h"
#include "app/dry_run.h"
#include "app/failure_text.h"
#include "app/firmware_trailer.h"
#include "app/jobs.h"
#include "app/reupdate.h"
#include "app/signal_flag.h"
#include "app/update_sequence.h"
#include "image/compressed_image.h"
#include "image/flash_file.h"
#include "image/image_source.h"
#include "link/target_connection.h"
#include "platform/platform.h"

namespace {

using UpdateSequence::Step;

const char PROGRAM[] = "gps-fw-update";
const char MISSING_FILE_ADVICE[] =
    "name the firmware file with --firmware FILE, or the folder that holds Windows/Tarnwickflow.s with --root DIR";
const char QUESTION[] = "Press Enter (or type y) to start, n to cancel: ";
// The handheld's success message asks for a tap and a battery pull; the
// command line keeps its first sentence and tells what holds for it.
const char SUCCESS_SWITCHED_BACK[] =
    "Update GPS firmware successfully!\r\nThe GPS chip was switched back to its normal mode to start the new "
    "firmware.";
const char SUCCESS_IN_BOOT_ROM[] =
    "Update GPS firmware successfully!\r\nThe GPS chip waits in its boot ROM: reset it (or power it off and on) to "
    "start the new firmware.";

// The largest image the agent's catalogue can hold (two 2 MiB devices on a
// 32-bit bus) and the longest S-record text it can take: S3 records of one
// data byte each with CR LF ends (18 characters a byte), plus room for
// header and terminator lines.
const uint64_t LARGEST_IMAGE = 4 * 1024 * 1024;
const uint64_t RECORD_CHARS_PER_BYTE = 18;
const uint64_t FIRMWARE_TEXT_MAX = LARGEST_IMAGE * RECORD_CHARS_PER_BYTE + 64 * 1024;

void SayPlainly(Step step, const std::string& cause = "", const std::string& advice = "") {
  std::fprintf(stderr, "%s\n", FailureText::Plainly(step, cause, advice).c_str());
}

// Step 1 failed for the reason detail: its message, plain sentence (with
// advice, or the step's own) and the report.
bool FirmwareFileRefused(JobReport* report, const std::string& detail, const std::string& advice) {
  UpdateSequence::ReportFailure(UpdateSequence::STEP_FIRMWARE_FILE, detail.c_str());
  SayPlainly(UpdateSequence::STEP_FIRMWARE_FILE, detail, advice);
  if (report) report->Fail("1", detail);
  return false;
}

// The update's summary: human lines and the report's fields.
void ReportSummary(JobReport& report, bool updated) {
  const UpdateSequence::Summary& s = UpdateSequence::LastSummary();
  if (TargetConnection::Current.chipId != 0) report.SetChip(TargetConnection::Current);
  if (s.part[0]) {
    report.SetPart(s.info, s.interleave);
    report.SetNumber("sizes", "flashBytes", s.flashBytes);
  }
  report.SetNumber("sizes", "imageBytes", s.imageBytes);
  report.SetNumber("sizes", "programmedBytes", s.programmedBytes);
  report.SetNumber("sizes", "lineBytes", s.lineBytes);
  if (s.speed) report.SetNumber(nullptr, "speed", s.speed);
  report.SetFlag(nullptr, "compressed", s.compressed);
  report.SetNumber("sizes", "erasedBytes", s.erasedBytes);
  report.SetNumber("sizes", "erasedSectors", s.erasedSectors);
  report.SetFlag("sizes", "wasBlank", s.blank);
  if (s.crcVerified) report.SetNumber("crc", "flash", s.flashCrc);
  report.SetFlag("crc", "verified", s.crcVerified);
  if (s.onlyDiffering) {
    report.SetFlag(nullptr, "onlyDiffering", true);
    report.SetNumber("sizes", "comparedSectors", s.comparedSectors);
    report.SetNumber("sizes", "programmedSectors", s.programmedSectors);
  }
  std::string phases;
  for (int p = 0; p < UpdateSequence::PHASE_COUNT; ++p) {
    UpdateSequence::Phase phase = UpdateSequence::Phase(p);
    // The update that changes only what differs compares where the fixed
    // sequence checks for blank.
    const char* name =
        s.onlyDiffering && phase == UpdateSequence::PHASE_BLANK_CHECK ? "compare" : UpdateSequence::PhaseName(phase);
    report.AddPhase(name, s.phaseSeconds[p]);
    char text[48];
    std::snprintf(text, sizeof text, "%s%s %.1f s", p ? ", " : "", name, s.phaseSeconds[p]);
    phases += text;
  }
  if (!updated) {
    const UpdateSequence::StepEntry* step = UpdateSequence::StepFor(s.failedStep);
    report.Fail(std::string(1, step ? step->letter : '?'), s.detail);
    if (step) report.SetText(nullptr, "stepAction", step->action);
    return;
  }
  char erased[160] = "the image's range was blank, nothing erased";
  if (s.onlyDiffering) {
    std::snprintf(erased, sizeof erased, "%u sectors compared, %u erased (%u bytes), %u programmed", s.comparedSectors,
                  s.erasedSectors, s.erasedBytes, s.programmedSectors);
  } else if (!s.blank) {
    std::snprintf(erased, sizeof erased, "%u sectors (%u bytes) erased", s.erasedSectors, s.erasedBytes);
  }
  uint32_t programmed = s.onlyDiffering ? s.programmedBytes : s.imageBytes;
  report.Say("Programmed %u KiB, %llu KiB on the line%s.", (programmed + 1023) / 1024,
             (unsigned long long)((s.lineBytes + 1023) / 1024), s.compressed ? " (compressed)" : "");
  report.Say("Summary: %s by %s; %s; %u bytes programmed at %u baud; CRC 0x%04X verified", s.part, s.maker, erased,
             s.programmedBytes, s.speed, s.imageCrc);
  report.Say("Time: %s", phases.c_str());
}

// The update takes the data records in file order from offset 0; says so
// when the file's addresses tell another story.
void WarnOfAddresses(const JobContext& context) {
  FlashFile::Result file = FlashFile::Load(context.firmwarePath, {});
  if (!file.ok() || FlashFile::Consecutive(file.content)) return;
  context.report.Complain(
      "%s: warning: the S-record addresses of %s do not follow one another from its first record; the update "
      "programs the data in file order from offset 0 and does not use them. To program the data at its addresses, "
      "use `%s write %s`.",
      PROGRAM, context.firmwarePath.c_str(), PROGRAM, context.firmwarePath.c_str());
}

}  // namespace

// Step 1 before anything else: the path must name a regular file of a
// size a firmware text can have, it must decode, and nothing but text may
// follow its terminator (unless asked).
bool Jobs::PreloadImage(const std::string& path, bool ignoreAfterTerminator, FirmwareImage* image, JobReport* report) {
  uint64_t size = 0;
  const char* problem = Platform::RegularFileProblem(path.c_str(), &size);
  if (!problem && size > FIRMWARE_TEXT_MAX) problem = "is larger than any firmware file can be (72 MiB)";
  if (problem) return FirmwareFileRefused(report, "the firmware file " + path + " " + problem, MISSING_FILE_ADVICE);
  ImageTrailer trailer = {0, 0};
  if (UpdateSequence::LoadImage(path.c_str(), image, &trailer) != UpdateSequence::STEP_PASSED) {
    UpdateSequence::ReportFailure(UpdateSequence::STEP_FIRMWARE_FILE, UpdateSequence::Detail());
    SayPlainly(UpdateSequence::STEP_FIRMWARE_FILE);
    if (report) report->Fail("1", UpdateSequence::Detail());
    return false;
  }
  FirmwareTrailer::Verdict verdict = FirmwareTrailer::Judge(path, trailer, ignoreAfterTerminator);
  if (!verdict.refusal.empty()) return FirmwareFileRefused(report, verdict.refusal, "");
  if (!verdict.warning.empty()) Platform::ShowWarning(verdict.warning.c_str());
  if (report) {
    report->SetNumber("crc", "image", Crc16::Update(image->bytes, image->length, UpdateSequence::CRC_START));
    report->SetNumber("sizes", "imageBytes", image->length);
  }
  return true;
}

JobOutcome Jobs::Update(JobContext& context) {
  FirmwareImage image = {nullptr, 0};
  if (!Jobs::PreloadImage(context.firmwarePath, context.options.ignoreAfterTerminator, &image, &context.report)) {
    return JobOutcome::Failed;
  }
  WarnOfAddresses(context);
  if (context.options.dryRun) return DryRun::Update(context, image);
  JobOutcome confirmed = Confirm(context, "The update rewrites the GPS chip's flash.", QUESTION);
  if (confirmed != JobOutcome::Done) return confirmed;
  ConnectionScope scope(context.waits.modeSwitchMs);
  UpdateSequence::Settings settings = {context.speed,
                                       context.options.noCompress ? nullptr : CompressedImage::Build,
                                       context.options.full ? nullptr : Reupdate::UpdateWork,
                                       context.waits,
                                       true,
                                       context.options.gpsControl ? SUCCESS_SWITCHED_BACK : SUCCESS_IN_BOOT_ROM};
  Step step = UpdateSequence::RunLoaded(image, context.firmwarePath.c_str(), !context.firmwareGiven, settings);
  ReportSummary(context.report, step == UpdateSequence::STEP_PASSED);
  if (step == UpdateSequence::STEP_PASSED) return JobOutcome::Done;  // connection ended, GPS mode left
  scope.LeaveGpsModeAtEnd();  // the sequence entered it and stays there after a failure
  if (step == UpdateSequence::STEP_CONNECT) scope.OpenFailed(context.port, context.speed);
  scope.ReleasePartAtEnd();
  bool wasOpen = TargetConnection::Current.openFlag != 0;
  Platform::ProgressFinish();
  if (UpdateSequence::Interrupted()) {
    scope.End();
    std::fprintf(stderr, "%s\n", FailureText::Stopped(SignalFlag::Received(), step, wasOpen).c_str());
    return JobOutcome::Interrupted;
  }
  FailureText::Explanation e =
      step == UpdateSequence::STEP_CONNECT ? FailureText::ConnectCause(context.speed) : FailureText::StepCause(step);
  if (step == UpdateSequence::STEP_PAST_ERASE_LIMIT && e.advice.empty()) {
    char advice[160];
    std::snprintf(advice, sizeof advice,
                  "clear the flash the image reaches above the erase limit first with 'gps-fw-update erase "
                  "--offset 0x%X --length 0x%X', then run the update again",
                  UpdateSequence::ERASE_LIMIT, image.length - UpdateSequence::ERASE_LIMIT);
    e.advice = advice;
  }
  SayPlainly(step, e.cause, e.advice);
  return JobOutcome::Failed;
}
