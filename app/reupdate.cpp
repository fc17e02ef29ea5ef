// The re-update: the wanted content, the sector diff and the final check.
#include "app/reupdate.h"

#include <cstdio>

#include "app/flash_wants.h"
#include "app/update_sequence.h"
#include "image/image_source.h"

namespace Reupdate {
namespace {

using UpdateSequence::Step;

// The step whose letter a failure of the re-update shows.
Step StepOf(const Result& r) {
  if (r.diff.ok) return UpdateSequence::STEP_CHECKSUM;
  // Tested before the phase, because the refusal is raised while still in PHASE_COMPARE and the
  // switch would report it as STEP_BLANK_CHECK.
  if (r.diff.refusedPastErase) return UpdateSequence::STEP_PAST_ERASE_LIMIT;
  switch (r.diff.phase) {
    case SectorDiff::PHASE_ERASE:
      return UpdateSequence::STEP_ERASE;
    case SectorDiff::PHASE_PROGRAM:
      return UpdateSequence::STEP_PROGRAM;
    case SectorDiff::PHASE_VERIFY:
      return UpdateSequence::STEP_CHECKSUM;
    // The comparison and the read of bytes to be kept land here; in both phases the flash is still
    // unchanged.
    default:
      return UpdateSequence::STEP_BLANK_CHECK;
  }
}

// Also called for a failed run, so the counts then show how far the work got before it stopped.
void Summarize(const Result& r, UpdateSequence::Summary* s) {
  const SectorDiff::Outcome& o = r.diff;
  s->comparedSectors = o.compared;
  s->erasedSectors = o.erased;
  s->erasedBytes = o.erasedBytes;
  s->programmedSectors = o.programmed;
  s->programmedBytes = o.programmedBytes;
  s->lineBytes = o.lineBytes;
  s->compressed = o.compressed;
  s->imageCrc = r.imageCrc;
  s->flashCrc = r.flashCrc;
  s->crcVerified = r.crcVerified;
  s->phaseSeconds[UpdateSequence::PHASE_BLANK_CHECK] = o.seconds[SectorDiff::PHASE_COMPARE];
  s->phaseSeconds[UpdateSequence::PHASE_ERASE] = o.seconds[SectorDiff::PHASE_ERASE];
  s->phaseSeconds[UpdateSequence::PHASE_PROGRAM] = o.seconds[SectorDiff::PHASE_PROGRAM];
  s->phaseSeconds[UpdateSequence::PHASE_CHECKSUM] = o.seconds[SectorDiff::PHASE_VERIFY];
}

// The interleave multiplies each region's sector size: 0x10000-byte sectors at interleave 2 become
// 0x20000-byte ones.
std::vector<SectorDiff::Sector> PartSectors(const FlashInfo& info, uint32_t interleave) {
  return SectorDiff::Sectors(info.regions, info.regionCount, interleave);
}

}  // namespace

Result Run(const FlashInfo& info, uint32_t interleave, const uint8_t* image, uint32_t length,
           const SectorDiff::Settings& settings, bool dryRun) {
  Result r;
  std::vector<SectorDiff::Sector> sectors = PartSectors(info, interleave);
  // A sector that starts below the limit counts whole, so the end can lie past the limit: with
  // 0x20000-byte sectors and a limit of 0x30000 it would be 0x40000.
  r.eraseEnd = SectorDiff::FullEraseEnd(sectors, info.size, UpdateSequence::ERASE_LIMIT);
  std::vector<SectorDiff::Want> wants = FlashWants::Update(sectors, r.eraseEnd, image, length);
  r.imageCrc = Crc16::Update(image, length, UpdateSequence::CRC_START);
  r.diff = dryRun ? SectorDiff::Compare(wants, settings) : SectorDiff::Apply(wants, settings);
  // A dry run leaves crcVerified false, so ok() is false even for a good plan; its callers must
  // look at diff.ok.
  if (!r.diff.ok || dryRun) return r;
  double started = SectorDiff::Now(settings);
  // Covers the whole image, sectors left alone included, whereas the digests in Apply's verify
  // phase cover only those that differed. Both CRCs must begin from CRC_START to be comparable.
  uint32_t result = FlashChecksum(0, length, UpdateSequence::CRC_START, &r.flashCrc);
  // Added, not assigned: Apply has already counted its own verify time here.
  r.diff.seconds[SectorDiff::PHASE_VERIFY] += SectorDiff::Now(settings) - started;
  if (result != 0) {
    r.diff.ok = false;
    r.diff.phase = SectorDiff::PHASE_VERIFY;
    r.diff.result = result;
    r.diff.detail = "FlashChecksum over the image";
    return r;
  }
  r.crcVerified = r.flashCrc == r.imageCrc;
  if (!r.crcVerified) {
    char text[96];
    std::snprintf(text, sizeof text, "the flash CRC 0x%04X differs from the image CRC 0x%04X", r.flashCrc, r.imageCrc);
    // The result stays 0, by which UpdateWork knows that detail is already a complete message and
    // not the name of a failed request.
    r.diff.ok = false;
    r.diff.phase = SectorDiff::PHASE_VERIFY;
    r.diff.detail = text;
  }
  return r;
}

std::string PastEraseEndAdvice(const Result& result, const FlashInfo& info, uint32_t interleave, uint32_t length) {
  uint32_t end = result.eraseEnd;
  for (const SectorDiff::Sector& z : PartSectors(info, interleave)) {
    // Moves the end to that of the last sector beginning inside the image. With an erase end of
    // 0x40000, 0x20000-byte sectors and a length of 0x50001, the end is 0x60000 and the advised
    // erase length 0x20000.
    if (z.offset >= result.eraseEnd && z.offset < length) end = z.offset + z.size;
  }
  char text[400];
  std::snprintf(text, sizeof text,
                "the flash from 0x%X to 0x%X holds data that is not part of this image, and the update never erases "
                "there (its sectors start at or past the erase limit 0x%X); clear it with "
                "`gps-fw-update erase --offset 0x%X --length 0x%X`, then run the update again",
                result.eraseEnd, end, UpdateSequence::ERASE_LIMIT, result.eraseEnd, end - result.eraseEnd);
  return text;
}

UpdateSequence::Step UpdateWork(const FirmwareImage& image, const FlashInfo& info, uint32_t interleave,
                                const UpdateSequence::Settings& settings, UpdateSequence::Summary* summary,
                                char* detail, size_t capacity) {
  // The empty last member sets no clock, so SectorDiff::Now falls back on the steady clock.
  SectorDiff::Settings diff = {
      settings.compressor != nullptr, UpdateSequence::StopRequested, DIGEST_BYTES_PER_REQUEST, {}};
  Result r = Run(info, interleave, image.bytes, image.length, diff, false);
  Summarize(r, summary);
  if (r.ok()) return UpdateSequence::STEP_PASSED;
  // Comes before the test of the result, since a refusal carries a nonzero result too and would
  // get the general description instead of the advice.
  if (r.diff.refusedPastErase) {
    std::snprintf(detail, capacity, "%s", PastEraseEndAdvice(r, info, interleave, image.length).c_str());
  } else if (r.diff.result != 0) {
    // Described apart: detail may be the buffer the description is made in.
    char described[UpdateSequence::DETAIL_CAPACITY];
    UpdateSequence::DescribeFlashResult(r.diff.detail.c_str(), r.diff.result, described, sizeof described);
    // The note is empty unless programming failed and the read-back found a byte that differs.
    std::snprintf(detail, capacity, "%s%s", described, r.diff.note.c_str());
  } else {
    std::snprintf(detail, capacity, "%s", r.diff.detail.c_str());
  }
  return StepOf(r);
}

}  // namespace Reupdate
