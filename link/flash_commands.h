#pragma once
// The flash command set served by the flash agent: request functions (one
// exchange each, 1 or 0), and the host operations the update sequence calls
// (0, ERR_LINK for a failed exchange, or the agent's status word).
#include <cstdint>

// Command tags; each reply's tag is its request's tag plus one.
const uint8_t CMD_IDENTIFY = 0x06;
const uint8_t CMD_PROGRAM = 0x08;
const uint8_t CMD_READ = 0x0A;
const uint8_t CMD_ERASE_SECTOR = 0x0C;
const uint8_t CMD_RELEASE = 0x0E;
const uint8_t CMD_GET_SIZE = 0x10;
const uint8_t CMD_GET_SECTOR_COUNT = 0x12;
const uint8_t CMD_SECTOR_INFO = 0x14;
const uint8_t CMD_CHECK_PROGRAMMABLE = 0x16;
const uint8_t CMD_BLANK_CHECK = 0x18;
const uint8_t CMD_SET_PROGRAM_CHUNK = 0x1A;
const uint8_t CMD_GET_VERSION = 0x1C;
const uint8_t CMD_FLASH_CRC = 0x1E;
const uint8_t CMD_DEFINE = 0x20;

// Agent status words.
const uint32_t FLASH_OK = 0;
const uint32_t FLASH_ERR_IN_USE = 1;
const uint32_t FLASH_ERR_CHIP_SELECT = 2;
const uint32_t FLASH_ERR_ERASE = 3;
const uint32_t FLASH_ERR_PROGRAM = 4;
const uint32_t FLASH_ERR_NO_FLASH = 5;
const uint32_t FLASH_ERR_NOT_IDENTIFIED = 6;
const uint32_t FLASH_ERR_UNKNOWN_PART = 7;
const uint32_t FLASH_ERR_RANGE = 8;
const uint32_t FLASH_ERR_SECTOR_SIZE = 9;
const uint32_t FLASH_ERR_BUS_WIDTH = 10;
const uint32_t FLASH_ERR_NEEDS_ERASE = 11;
const uint32_t FLASH_ERR_NOT_BLANK = 12;
const uint32_t FLASH_ERR_SECTOR_INDEX = 13;
const uint32_t FLASH_ERR_CHUNK_SIZE = 14;
const uint32_t FLASH_ERR_MASK = 15;
const uint32_t FLASH_ERR_CHIP = 16;
const uint32_t FLASH_ERR_NO_RECORD = 17;
const uint32_t FLASH_ERR_BAD_DEFINITION = 18;
const uint32_t FLASH_ERR_ID_MISMATCH = 19;
const uint32_t FLASH_ERR_CODE_SPACE = 100;

// Part flags.
const uint16_t PART_ERASE_SUSPEND = 0x0001;
const uint16_t PART_BLOCK_LOCK = 0x0002;
const uint16_t PART_NO_DQ5 = 0x0004;
const uint16_t PART_WAIT_READY = 0x0008;

const uint32_t FLASH_TEXT_CAPACITY = 64;   // name and maker buffers, NUL included
const uint32_t FLASH_REGION_CAPACITY = 6;
const uint32_t PROGRAM_REQUEST_MAX = 1024;

// A run of equal sectors.
struct FlashRegion {
  uint32_t sectorCount;
  uint32_t sectorSize;
};

// A flash part; the caller points name and maker at FLASH_TEXT_CAPACITY
// bytes and regions at FLASH_REGION_CAPACITY regions.
struct FlashInfo {
  char* name;
  char* maker;
  uint16_t deviceId;
  uint16_t makerId;
  uint32_t size;          // one chip's bytes, not doubled on a 32-bit bus
  FlashRegion* regions;
  uint8_t regionCount;
  uint8_t commandSet;     // 'A' or 'I'
  uint16_t flags;
};

// The status word of the last flash reply read.
extern uint32_t LastAgentStatus;

// Request functions. An identify reply whose name or maker does not fit its
// buffer, or with more regions than the array holds, fails the exchange
// before anything is written past them.
uint32_t RequestIdentify(uint32_t chipSelect, uint32_t offset, uint32_t* interleave, uint32_t* eraseSuspend,
                         FlashInfo* info);
uint32_t RequestSetProgramChunk(uint32_t chunk);
uint32_t RequestProgram(uint32_t offset, const uint8_t* data, uint32_t count);
uint32_t RequestEraseSector(uint32_t offset, uint32_t size);
uint32_t RequestRelease();
uint32_t RequestSectorInfo(uint32_t index, uint32_t* offset, uint32_t* size);
uint32_t RequestBlankCheck(uint32_t offset, uint32_t count);
uint32_t RequestChecksum(uint32_t offset, uint32_t count, uint16_t start, uint16_t* crc);

// Host operations.
uint32_t FlashGetVersion(char text[FLASH_TEXT_CAPACITY]);
uint32_t FlashIdentify(uint32_t chipSelect, uint32_t offset, uint32_t* interleave, FlashInfo* info);
uint32_t FlashProgram(uint32_t offset, const uint8_t* data, uint32_t count);
uint32_t FlashEraseSector(uint32_t offset, uint32_t size);
uint32_t FlashRelease();
uint32_t FlashSectorInfo(uint32_t index, uint32_t* offset, uint32_t* size);
uint32_t FlashBlankCheck(uint32_t offset, uint32_t count);
uint32_t FlashChecksum(uint32_t offset, uint32_t count, uint16_t start, uint16_t* crc);

// The name of an agent status word, such as "FLASH_ERR_NOT_BLANK";
// nullptr for a value the agent does not produce.
const char* AgentStatusName(uint32_t status);
