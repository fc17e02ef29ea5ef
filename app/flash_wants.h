#pragma once
// What the flash must hold, sector by sector, for the two jobs that change
// only what differs: the update (what a full update leaves) and the write
// job (a file's data at its addresses, the rest of its sectors as they are).
#include <cstdint>
#include <vector>

#include "app/sector_diff.h"
#include "image/flash_file.h"

namespace FlashWants {

// After a full update of length image bytes: the image from offset 0 and
// 0xFF up to eraseEnd in every sector the full update erases; in sectors
// at or past eraseEnd that the image reaches only the image's bytes are
// known, and those sectors may only be programmed over (the full update
// never erases them). Sectors past both are not listed.
std::vector<SectorDiff::Want> Update(const std::vector<SectorDiff::Sector>& sectors, uint32_t eraseEnd,
                                     const uint8_t* image, uint32_t length);

// The file's data in every sector it touches; the rest of those sectors is
// read before they are erased.
std::vector<SectorDiff::Want> File(const std::vector<SectorDiff::Sector>& sectors, const FlashFile::Content& content);

}  // namespace FlashWants
