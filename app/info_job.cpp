// The info job: what is on the board, without changing it.
#include <cstdio>
#include <string>

#include "app/job_report.h"
#include "app/job_session.h"
#include "app/jobs.h"
#include "app/part_text.h"
#include "image/firmware_image.h"
#include "link/clock_setup.h"
#include "link/target_connection.h"

namespace {

// Reads the agent's version, the flash size and the sector count, checks a range for blankness,
// and reports it all as named fields and as lines of text. Info opens the session first and leaves
// with the session's failure at the first step that fails. The answers are written only after the
// last read, so a failed job shows no partial description. ShowChip and ShowPart only format what
// they are given.
const uint32_t BLANK_CHECK_PIECE = 256 * 1024;

// How the connection came by the reference clock, in words.
std::string ClockSource(const TargetConnection::Connection& c) {
  char text[96];
  // Tested first, because for this family neither the selector nor the clock code describes how a
  // reference was found.
  if (c.chipId == CHIP_ID_SHIFT_ONLY) return "not used: this family sets only its clock shift";
  if (ClockFromSelector(c.config)) {
    std::snprintf(text, sizeof text, "the strap selector (configuration 0x%04X)", c.config);
  } else {
    // Only the low five bits are shown: 0x3D prints as 29.
    std::snprintf(text, sizeof text, "the clock code %u (configuration 0x%04X)", c.clockCode & 0x1F, c.config);
  }
  return text;
}

// The range the blank check covers: the firmware image's when the file
// reads, else the whole flash.
uint32_t BlankRange(const std::string& firmwarePath, const PartRecord& part, bool* ofImage) {
  FirmwareImage image;
  *ofImage = LoadFirmwareImage(firmwarePath.c_str(), &image).result == IMAGE_OK && image.length <= part.flashBytes;
  // An image that loads but is longer than the flash also falls back to the whole flash, so the
  // check never runs past the part's end.
  return *ofImage ? image.length : part.flashBytes;
}

// Blank-checks [0, count) in pieces, so that no one request of a large
// flash nears the host's reply time-out; stops at the first piece that is
// not blank. FLASH_OK, FLASH_ERR_NOT_BLANK or the failure.
uint32_t BlankCheck(uint32_t count) {
  for (uint32_t at = 0; at < count; at += BLANK_CHECK_PIECE) {
    // The last piece is cut to what is left: 600 KiB goes as 256, 256 and 88 KiB. The subtraction
    // cannot wrap, as at is below count. A count of 0 asks nothing and returns FLASH_OK.
    uint32_t r = FlashBlankCheck(at, count - at < BLANK_CHECK_PIECE ? count - at : BLANK_CHECK_PIECE);
    if (r != FLASH_OK) return r;
  }
  return FLASH_OK;
}

void ShowChip(JobReport& report, const TargetConnection::Connection& c) {
  std::string source = ClockSource(c);
  report.SetText("chip", "clockFoundBy", source);
  report.Answer("Chip:         family 0x%02X, variant %u", c.chipId, c.variantFlag);
  // This family's line leaves out the frequency, as no reference clock is used.
  if (c.chipId == CHIP_ID_SHIFT_ONLY) {
    report.Answer("Clock:        %s", source.c_str());
  } else {
    report.Answer("Clock:        %.4f MHz reference, found by %s", c.referenceClock / 1e6, source.c_str());
  }
}

void ShowPart(const JobReport& report, const PartRecord& part, const char* version, uint32_t agentSize,
              uint32_t sectorCount) {
  const FlashInfo& f = part.info;
  report.Answer("Agent:        version %s", version);
  report.Answer("Part:         %s by %s, device id 0x%04X, maker id 0x%04X", f.name, f.maker, f.deviceId, f.makerId);
  // f.size is one device's; agentSize is the size the agent gave. The bus width follows from the
  // interleave: 2 devices make 32 bits.
  report.Answer("Size:         %s per device; %u-bit bus, %u device%s interleaved: %s", PartText::Size(f.size).c_str(),
                16 * part.interleave, part.interleave, part.interleave == 1 ? "" : "s",
                PartText::Size(agentSize).c_str());
  report.Answer("Command set:  %c (%s), flags: %s", f.commandSet, PartText::CommandSet(f.commandSet),
                PartText::Flags(f.flags).c_str());
  report.Answer("Sectors:      %s per device (%u sectors)", PartText::Regions(f.regions, f.regionCount).c_str(),
                sectorCount);
}

}  // namespace

JobOutcome Jobs::Info(JobContext& context) {
  JobSession session(context);
  if (!session.Open()) return session.Failure();
  const PartRecord& part = session.Part();
  JobReport& report = context.report;
  char version[FLASH_TEXT_CAPACITY] = "";
  uint32_t size = 0, sectors = 0;
  if (!session.Check("agent version", "FlashAskAgentVersion", FlashAskAgentVersion(version))) return session.Failure();
  if (!session.Check("geometry", "FlashGetSize", FlashGetSize(&size))) return session.Failure();
  if (!session.Check("geometry", "FlashGetSectorCount", FlashGetSectorCount(&sectors))) return session.Failure();
  bool ofImage = false;
  // Taken from the host's part record and the firmware file, not from the size the agent reported.
  uint32_t range = BlankRange(context.firmwarePath, part, &ofImage);
  double started = JobReport::Now();
  uint32_t blank = BlankCheck(range);
  // The time is recorded before the result is looked at, so a failed check has its phase too.
  report.AddPhase("blank check", JobReport::Now() - started);
  // Not blank is an answer, not an error. Any other code goes through Check, like the calls above,
  // before the failure is returned.
  if (blank != FLASH_OK && blank != FLASH_ERR_NOT_BLANK) {
    session.Check("blank check", "FlashBlankCheck", blank);
    return session.Failure();
  }
  report.SetText(nullptr, "agentVersion", version);
  report.SetNumber("sizes", "sectorCount", sectors);
  // Says which range was checked, since "blank" for the image's range tells nothing about the
  // flash behind it.
  report.SetText("blank", "range", ofImage ? "image" : "flash");
  report.SetNumber("blank", "bytes", range);
  report.SetFlag("blank", "blank", blank == FLASH_OK);
  ShowChip(report, TargetConnection::Current);
  ShowPart(report, part, version, size, sectors);
  // The end address is inclusive: 256 KiB shows 0x00000000-0x0003FFFF. A range of 0 shows 0 as its
  // end, where range - 1 would wrap to 0xFFFFFFFF.
  report.Answer("Blank:        %s 0x%08X-0x%08X is %s", ofImage ? "the image range" : "the whole flash", 0u,
                range ? range - 1 : 0, blank == FLASH_OK ? "blank" : "not blank");
  session.End();
  return JobOutcome::Done;
}
