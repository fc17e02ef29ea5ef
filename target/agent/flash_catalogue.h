#pragma once
// The flash parts the agent knows: one record per part, each pointing at a
// shared list of sector regions. Plain data, so the host can compile it too.
#include <stdint.h>

#include "protocol/protocol.h"

// One flash part; also the layout of the agent's current record.
struct FlashPart {
  const char* name;
  const char* maker;
  uint16_t deviceId;
  uint16_t makerId;
  uint32_t size;               // bytes of one chip
  const FlashRegion* regions;  // lowest address first
  uint8_t regionCount;
  uint8_t commandSet;  // COMMAND_SET_UNLOCK or COMMAND_SET_STATUS
  uint16_t flags;      // PART_*
  // Programs through unlock bypass (unlock-cycle parts that offer it; not
  // on the wire: a defined part never does).
  bool unlockBypass;
};

extern const FlashPart FlashCatalogue[];
extern const uint32_t FlashCatalogueCount;
