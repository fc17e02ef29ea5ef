// The re-update: the wanted content, the sector diff and the final check.
#include "app/reupdate.h"

#include <cstdio>

#include "app/flash_wants.h"
#include "app/update_sequence.h"
#include "image/image_source.h"

namespace Reupdate {
namespace {

std::vector<SectorDiff::Sector> PartSectors(const FlashInfo& info, uint32_t interleave) {
  return SectorDiff::Sectors(info.regions, info.regionCount, interleave);
}

}  // namespace

Result Run(const FlashInfo& info, uint32_t interleave, const uint8_t* image, uint32_t length,
           const SectorDiff::Settings& settings, bool dryRun) {
  Result r;
  std::vector<SectorDiff::Sector> sectors = PartSectors(info, interleave);
  r.eraseEnd = SectorDiff::FullEraseEnd(sectors, info.size, UpdateSequence::ERASE_LIMIT);
  std::vector<SectorDiff::Want> wants = FlashWants::Update(sectors, r.eraseEnd, image, length);
  r.imageCrc = Crc16::Update(image, length, UpdateSequence::CRC_START);
  r.diff = dryRun ? SectorDiff::Compare(wants, settings) : SectorDiff::Apply(wants, settings);
  if (!r.diff.ok || dryRun) return r;
  uint32_t result = FlashChecksum(0, length, UpdateSequence::CRC_START, &r.flashCrc);
  if (result != 0) {
    r.diff.ok = false;
    r.diff.step = "verify";
    r.diff.result = result;
    r.diff.detail = "FlashChecksum over the image";
    return r;
  }
  r.crcVerified = r.flashCrc == r.imageCrc;
  if (!r.crcVerified) {
    char text[96];
    std::snprintf(text, sizeof text, "the flash CRC 0x%04X differs from the image CRC 0x%04X", r.flashCrc, r.imageCrc);
    r.diff.ok = false;
    r.diff.step = "verify";
    r.diff.detail = text;
  }
  return r;
}

std::string PastEraseEndAdvice(const Result& result, const FlashInfo& info, uint32_t interleave, uint32_t length) {
  uint32_t end = result.eraseEnd;
  for (const SectorDiff::Sector& z : PartSectors(info, interleave)) {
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

}  // namespace Reupdate
