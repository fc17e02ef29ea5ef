#pragma once
// The operations on the identified flash: program chunk, blank check,
// sector erase, program, CRC, read and programmability check. Offsets are
// bytes from the flash base across the whole bus; each gives a status word.
#include "target/agent/flash_state.h"

// Not identified: 6. A range that leaves the flash: 8 (no wrap-around).
uint32_t CheckRange(uint32_t offset, uint32_t length);
uint32_t SetProgramChunk(uint32_t chunk);
uint32_t BlankCheck(uint32_t offset, uint32_t length);
uint32_t EraseSector(uint32_t offset, uint32_t size);
uint32_t ProgramFlash(uint32_t offset, const uint8_t* source, uint32_t count);
uint32_t FlashCrc(uint32_t offset, uint32_t length, uint16_t start, uint16_t* crc);
// The CRC-32 of length bytes from offset continued from start (zlib's
// crc32(start, bytes, length)).
uint32_t FlashCrc32(uint32_t offset, uint32_t length, uint32_t start, uint32_t* crc);
uint32_t ReadFlash(uint32_t offset, uint8_t* destination, uint32_t length);
uint32_t CheckProgrammable(uint32_t offset, const uint8_t* source, uint32_t count);

// crc folded over count bytes from p through the 32-bit table (crc_loop.S).
extern "C" uint32_t CrcLoop(const volatile uint8_t* p, uint32_t count, uint32_t crc, const uint32_t* table);

// The processor clock in Hz, from the chip's clock registers.
uint32_t ProcessorClock();
// Polls of one programmed word before it counts as failed.
uint32_t ProgramPollCount();
