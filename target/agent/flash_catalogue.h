#pragma once
// The flash parts the agent knows: one record per part, each pointing at a
// shared list of sector regions. Plain data, so the host can compile it too.
#include <stdint.h>

// Part flags.
constexpr uint16_t PART_ERASE_SUSPEND = 0x0001;  // erases can be suspended
constexpr uint16_t PART_BLOCK_LOCK = 0x0002;     // blocks lock individually ("I" only)
constexpr uint16_t PART_NO_DQ5 = 0x0004;         // no exceeded-timing bit in polls
constexpr uint16_t PART_WAIT_READY = 0x0008;     // wait for ready before each operation

constexpr uint8_t COMMAND_SET_UNLOCK = 'A';      // unlock-cycle command set
constexpr uint8_t COMMAND_SET_STATUS = 'I';      // status-register command set

// A run of equal sectors.
struct FlashRegion {
  uint32_t sectorCount;
  uint32_t sectorSize;  // bytes of one chip's sector
};

// One flash part; also the layout of the agent's current record.
struct FlashPart {
  const char* name;
  const char* maker;
  uint16_t deviceId;
  uint16_t makerId;
  uint32_t size;                 // bytes of one chip
  const FlashRegion* regions;    // lowest address first
  uint8_t regionCount;
  uint8_t commandSet;            // COMMAND_SET_UNLOCK or COMMAND_SET_STATUS
  uint16_t flags;                // PART_*
};

extern const FlashPart FlashCatalogue[];
extern const uint32_t FlashCatalogueCount;
