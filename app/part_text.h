#pragma once
// A flash part in words, as the info and parts jobs show it.
#include <cstdint>
#include <string>

#include "protocol/protocol.h"

namespace PartText {
// "16 KiB", "1 MiB" or a byte count.
std::string Size(uint64_t bytes);
// The PART_* flags by name ("erase-suspend, no-DQ5"), "none" for none.
std::string Flags(uint16_t flags);
// The regions lowest first ("1 x 16 KiB, 2 x 8 KiB, 7 x 64 KiB").
std::string Regions(const FlashRegion* regions, uint32_t count);
// The sectors of all regions.
uint32_t SectorCount(const FlashRegion* regions, uint32_t count);
// "status register" or "unlock cycles".
const char* CommandSet(uint8_t commandSet);
}  // namespace PartText
