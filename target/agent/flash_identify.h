#pragma once
// Identification of the flash part on a chip select (probed and matched
// against the catalogue, or described by the host), the geometry queries,
// and the bracket around every flash access.
#include "target/agent/flash_state.h"

// The part as identified or as the host described it; all zero at start.
extern FlashPart CurrentRecord;

struct IdentifyResult {
  uint32_t status;
  uint32_t interleave;    // 16-bit chips side by side: 1 or 2
  uint32_t eraseSuspend;  // 1 when the part can suspend an erase
};

// Probes the chip select and installs the routines for the part found in
// the catalogue; on failure the probed ids may be left in CurrentRecord.
// Masks are the low bytes of the request words as signed values.
IdentifyResult IdentifyFlash(uint32_t chipSelect, uint32_t offset, int8_t keepOpenMask, int8_t suspendMask);
// The same, but the part is CurrentRecord as the host described it.
IdentifyResult DefineFlash(uint32_t chipSelect, uint32_t offset, int8_t keepOpenMask, int8_t suspendMask);
uint32_t ReleaseFlash();

// FLASH_ERR_NOT_IDENTIFIED while no part is identified, else FLASH_OK.
uint32_t FlashReady();
uint32_t FlashSize(uint32_t* size);
uint32_t SectorCount(uint32_t* count);
// Offset from the flash base and size of sector index, bus-wide bytes.
uint32_t SectorInfo(uint32_t index, uint32_t* offset, uint32_t* size);

// 0, 8, 16 or 32; called only once the chip's family is known.
uint32_t ChipSelectWidth(uint32_t chipSelect);

void BeginFlashAccess();
void EndFlashAccess(bool changed);
