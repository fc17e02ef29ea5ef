#pragma once
// The identified flash part as a job holds it: the record owns the texts and
// regions that the flash command set's FlashInfo points at, so the pointers
// stay valid for as long as the record lives. Neither copied nor moved.
#include <array>
#include <cstdint>

#include "link/flash_commands.h"

struct PartRecord {
  std::array<char, FLASH_TEXT_CAPACITY> name{};
  std::array<char, FLASH_TEXT_CAPACITY> maker{};
  std::array<FlashRegion, FLASH_REGION_CAPACITY> regions{};
  FlashInfo info{name.data(), maker.data(), 0, 0, 0, regions.data(), 0, 0, 0};
  uint32_t interleave = 0;
  uint32_t flashBytes = 0;  // bus-wide

  PartRecord() = default;
  PartRecord(const PartRecord&) = delete;
  PartRecord& operator=(const PartRecord&) = delete;
};
