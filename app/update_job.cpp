// The update's summary, after the update sequence.
#include <cstdio>
#include <string>

#include "app/job_report.h"
#include "app/jobs.h"
#include "app/update_sequence.h"
#include "link/target_connection.h"

// The update's summary: human lines and the report's fields.
void Jobs::ReportUpdate(bool updated) {
  const UpdateSequence::Summary& s = UpdateSequence::LastSummary();
  if (TargetConnection::Current.chipId != 0) JobReport::SetChip(TargetConnection::Current);
  if (s.part[0]) {
    JobReport::SetText("part", "name", s.part);
    JobReport::SetText("part", "maker", s.maker);
    JobReport::SetNumber("part", "busWidth", 16 * s.interleave);
    JobReport::SetNumber("sizes", "flashBytes", s.flashBytes);
  }
  JobReport::SetNumber("sizes", "imageBytes", s.imageBytes);
  JobReport::SetNumber("sizes", "programmedBytes", s.programmedBytes);
  JobReport::SetNumber("sizes", "lineBytes", s.lineBytes);
  if (s.speed) JobReport::SetNumber(nullptr, "speed", s.speed);
  JobReport::SetFlag(nullptr, "compressed", s.compressed);
  JobReport::SetNumber("sizes", "erasedBytes", s.erasedBytes);
  JobReport::SetNumber("sizes", "erasedSectors", s.erasedSectors);
  JobReport::SetFlag("sizes", "wasBlank", s.blank);
  JobReport::SetNumber("crc", "image", s.imageCrc);
  if (s.crcVerified) JobReport::SetNumber("crc", "flash", s.flashCrc);
  JobReport::SetFlag("crc", "verified", s.crcVerified);
  std::string phases;
  for (int p = 0; p < UpdateSequence::PHASE_COUNT; ++p) {
    UpdateSequence::Phase phase = UpdateSequence::Phase(p);
    JobReport::AddPhase(UpdateSequence::PhaseName(phase), s.phaseSeconds[p]);
    char text[48];
    std::snprintf(text, sizeof text, "%s%s %.1f s", p ? ", " : "", UpdateSequence::PhaseName(phase), s.phaseSeconds[p]);
    phases += text;
  }
  if (!updated) {
    const UpdateSequence::StepEntry* step = UpdateSequence::StepFor(s.failedStep);
    char letter[2] = {step ? step->letter : '?', '\0'};
    JobReport::Fail(letter, s.detail);
    if (step) JobReport::SetText(nullptr, "stepAction", step->action);
    return;
  }
  char erased[64] = "the image's range was blank, nothing erased";
  if (!s.blank) std::snprintf(erased, sizeof erased, "%u sectors (%u bytes) erased", s.erasedSectors, s.erasedBytes);
  JobReport::Say("Programmed %u KiB, %llu KiB on the line%s.", (s.imageBytes + 1023) / 1024,
                 (unsigned long long)((s.lineBytes + 1023) / 1024), s.compressed ? " (compressed)" : "");
  JobReport::Say("Summary: %s by %s; %s; %u bytes programmed at %u baud; CRC 0x%04X verified", s.part, s.maker, erased,
                 s.programmedBytes, s.speed, s.imageCrc);
  JobReport::Say("Time: %s", phases.c_str());
}
