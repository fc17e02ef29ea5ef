#pragma once
// The agent's one record of the flash part in use, read by every flash
// operation and by the routines that run from its RAM code area, and the
// status words the operations answer with.
#include "target/agent/flash_catalogue.h"

constexpr uint32_t RAM_CODE_AREA_SIZE = 2048;
constexpr uint32_t FLASH_WINDOW_SIZE = 0x01000000;  // per chip select
constexpr uint32_t FLASH_WINDOW_BASE = 0x40000000;
// Bytes taken off the line while the agent works, waiting to be read: room
// for STREAM_WINDOW of the largest request frames and their answers.
constexpr uint32_t LINE_RING_SIZE = 4096;
static_assert(LINE_RING_SIZE >= STREAM_WINDOW * (FLASH_DATA_FIELD + FLASH_DATA_MAX + FRAME_OVERHEAD) + 16,
              "the ring holds the host's window of frames");

// Routines copied into the RAM code area. Offsets are bytes from the flash
// base. Lock values: [0] the first chip, [1] the second (32-bit bus only).
typedef uint32_t (*ProgramRoutine)(uint32_t offset, const uint8_t* source, uint32_t count);
typedef uint32_t (*EraseRoutine)(uint32_t offset);
typedef uint32_t (*LockStatusRoutine)(uint32_t offset, uint16_t* locks);
typedef uint32_t (*LockSetRoutine)(uint32_t offset, const uint16_t* locks);
typedef void (*IdReadRoutine)(uint32_t* maker, uint32_t* device);
typedef void (*ZeroFillRoutine)(uint32_t address, uint32_t length);
typedef uint32_t (*PendingRoutine)();
typedef uint32_t (*StatusReadRoutine)();
typedef void (*StatusWriteRoutine)(uint32_t status);
typedef void (*DelayRoutine)(uint32_t n);
// One word at a time, for programming that goes on while the flash is busy:
// begin once, start a word, poll it until done or failed, end once (with
// reset 1 after a word that failed or was given up).
typedef void (*WordsBeginRoutine)();
typedef void (*WordStartRoutine)(uint32_t address, uint32_t value);
typedef uint32_t (*WordPollRoutine)(uint32_t address, uint32_t value);
typedef void (*WordsEndRoutine)(uint32_t reset);

// What a word poll finds.
enum WordPoll : uint32_t { WORD_BUSY, WORD_DONE, WORD_FAILED };

struct FlashStateRecord {
  uint8_t busWidth;  // 16 or 32 bits
  uint8_t chipSelect;
  uint32_t busy;  // an identification is running
  uint32_t identified;
  uint32_t flashBase;
  uint32_t suspendMask;  // bit 0 FIQ, bit 1 IRQ
  uint32_t dq5Check;
  uint32_t waitReady;
  uint32_t suspendDelay;
  uint32_t programPolls;  // unlock-cycle set: polls before a word counts as failed
  uint32_t bypass;        // unlock-cycle set: program words in unlock bypass
  IdReadRoutine idRead;
  ProgramRoutine program;
  EraseRoutine erase;
  ZeroFillRoutine zeroFill;
  LockStatusRoutine lockStatus;
  LockSetRoutine lockSet;
  PendingRoutine irqPending;
  PendingRoutine fiqPending;
  StatusReadRoutine statusRead;
  StatusWriteRoutine statusWrite;
  DelayRoutine delay;
  WordsBeginRoutine wordsBegin;  // unlock-cycle set only; wordStart nullptr otherwise
  WordStartRoutine wordStart;
  WordPollRoutine wordPoll;
  WordsEndRoutine wordsEnd;
  uint32_t windowAddress;
  uint32_t windowSize;
  uint32_t flashSize;  // bytes of the whole bus
  uint32_t sectorCount;
  uint32_t cs0BitWasSet;
  uint32_t writeEnableWasClear;
  uint32_t savedStatus;
  uint32_t programChunk;
  uint32_t interruptBits;  // I and F bits to hold during flash access
  uint32_t lockHandling;
  const FlashPart* part;
  uint32_t lineHead;  // bytes put into lineRing, ever
  uint32_t lineTail;  // bytes read from lineRing, ever
  uint8_t lineRing[LINE_RING_SIZE];
  uint32_t codeArea[RAM_CODE_AREA_SIZE / 4];
};

extern FlashStateRecord FlashState;

// Bytes of one bus word, and chips side by side.
inline uint32_t BusBytes() {
  return FlashState.busWidth / 8;
}
inline uint32_t Interleave() {
  return FlashState.busWidth / 16;
}
