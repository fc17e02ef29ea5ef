#pragma once
// The flash command set served by the flash agent: request functions (one
// exchange each, 1 or 0), and the host operations the update sequence calls
// (0, ERR_LINK for a failed exchange, or the agent's status word).
#include <cstdint>

#include "protocol/protocol.h"

// A flash part; the caller points name and maker at FLASH_TEXT_CAPACITY
// bytes and regions at FLASH_REGION_CAPACITY regions.
struct FlashInfo {
  char* name;
  char* maker;
  uint16_t deviceId;
  uint16_t makerId;
  uint32_t size;  // one device's bytes, not doubled when two share a 32-bit bus
  FlashRegion* regions;
  uint8_t regionCount;
  uint8_t commandSet;  // COMMAND_SET_UNLOCK or COMMAND_SET_STATUS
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
// The reply's count bytes land in data (count at most FLASH_DATA_MAX); a
// reply that does not carry exactly count bytes fails the exchange.
uint32_t RequestRead(uint32_t offset, uint32_t count, uint8_t* data);
uint32_t RequestChecksum32(uint32_t offset, uint32_t count, uint32_t start, uint32_t* crc);
// The digests of count (1 to SECTOR_CRC32_MAX) sectors from index into
// crcs; a successful reply must carry exactly count digests.
uint32_t RequestSectorChecksums(uint32_t index, uint32_t count, uint32_t* crcs);
uint32_t RequestGetSize(uint32_t* size);
uint32_t RequestGetSectorCount(uint32_t* count);
uint32_t RequestCheckProgrammable(uint32_t offset, const uint8_t* data, uint32_t count);
uint32_t RequestGetVersion(char text[FLASH_TEXT_CAPACITY]);

// The state of a compressed stream as each of its replies tells it: output
// bytes programmed so far and the agent decoder's fault code (0: none).
struct StreamState {
  uint32_t programmed;
  uint32_t fault;
};
uint32_t RequestBeginCompressed(uint32_t offset, uint32_t length, StreamState* state);
uint32_t RequestCompressedData(const uint8_t* data, uint32_t count, StreamState* state);
uint32_t RequestEndCompressed(StreamState* state);
// CMD_STREAM_DATA frames in flight: written, their answers not read yet.
struct StreamWindow {
  uint32_t unanswered;
};
// Writes a CMD_STREAM_DATA of count (1 to FLASH_DATA_MAX) stream bytes,
// reading the oldest answer first when STREAM_WINDOW are in flight: 1, or
// 0 when a write failed or an answer was not ACK.
uint32_t RequestStreamData(const uint8_t* data, uint32_t count, StreamWindow* window);
// Reads the answers still in flight: 1 when every one was ACK.
uint32_t RequestStreamAnswers(StreamWindow* window);

// Host operations.
uint32_t FlashGetVersion(char text[FLASH_TEXT_CAPACITY]);
uint32_t FlashIdentify(uint32_t chipSelect, uint32_t offset, uint32_t* interleave, FlashInfo* info);
uint32_t FlashProgram(uint32_t offset, const uint8_t* data, uint32_t count);
uint32_t FlashEraseSector(uint32_t offset, uint32_t size);
// Reads count bytes from offset into data, in requests of at most
// FLASH_DATA_MAX bytes.
uint32_t FlashRead(uint32_t offset, uint8_t* data, uint32_t count);
uint32_t FlashRelease();
uint32_t FlashSectorInfo(uint32_t index, uint32_t* offset, uint32_t* size);
uint32_t FlashBlankCheck(uint32_t offset, uint32_t count);
uint32_t FlashChecksum(uint32_t offset, uint32_t count, uint16_t start, uint16_t* crc);
// The CRC-32 of count bytes from offset continued from start (zlib's
// crc32(start, flash bytes, count)).
uint32_t FlashChecksum32(uint32_t offset, uint32_t count, uint32_t start, uint32_t* crc);
// The CRC-32 of each of count consecutive sectors from index into crcs, in
// requests of at most SECTOR_CRC32_MAX sectors. The caller bounds the bytes
// one call digests.
uint32_t FlashSectorChecksums(uint32_t index, uint32_t count, uint32_t* crcs);
// Opens a compressed stream whose length output bytes go to the flash from
// offset.
uint32_t FlashBeginCompressed(uint32_t offset, uint32_t length, StreamState* state);
// Sends the next count (1 to FLASH_DATA_MAX) stream bytes; the result and
// *state are those of the stream's requests before this one (the agent
// works on these bytes while the next request comes).
uint32_t FlashCompressedData(const uint8_t* data, uint32_t count, StreamState* state);
// The flash size and the sector count, bus-wide as the agent gives them.
uint32_t FlashGetSize(uint32_t* size);
uint32_t FlashGetSectorCount(uint32_t* count);
// Whether data could be programmed over the flash at offset without an
// erase (FLASH_ERR_NEEDS_ERASE when not), in requests of at most
// FLASH_DATA_MAX.
uint32_t FlashCheckProgrammable(uint32_t offset, const uint8_t* data, uint32_t count);
// The version text the running agent answers (FlashGetVersion gives the
// text the host expects without asking).
uint32_t FlashAskAgentVersion(char text[FLASH_TEXT_CAPACITY]);
// Closes the stream: 0 only when it ended and all its output was
// programmed; *state as of the end.
uint32_t FlashEndCompressed(StreamState* state);
// The stream's bytes sent ahead of their answers (CMD_STREAM_DATA): 0, or
// ERR_LINK when a frame could not be written or was not taken. The agent's
// own result comes only with the close.
uint32_t FlashStreamData(const uint8_t* data, uint32_t count, StreamWindow* window);
// Reads the answers in flight, then closes the stream as FlashEndCompressed.
uint32_t FlashEndStream(StreamWindow* window, StreamState* state);
