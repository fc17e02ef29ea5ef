// Flash operations on the part recorded in FlashState. Flash commands are
// only written by the installed routines, inside the access bracket; reads
// go straight to the array, which every routine leaves in read mode.
#include "target/agent/flash_operations.h"

#include "target/agent/chip_family.h"
#include "target/agent/flash_identify.h"
#include "target/agent/runtime.h"
#include "target/common/regs.h"

namespace {

using Regs::Reg16;
using Regs::Reg32;

constexpr uint32_t STAGING_SIZE = 64;  // the largest program chunk
constexpr uint32_t BLANK_BLOCK = 32;   // bytes tested per step
constexpr uint32_t SUSPEND_DELAY_DIVISOR = 50000;
// Polls of one programmed word: a thousandth of the clock, so at eight or
// more cycles a poll 8 ms or longer, far beyond any part's word program
// time (some hundred us at most) and well inside the host's reply limit.
constexpr uint32_t PROGRAM_POLL_DIVISOR = 1000;

constexpr uint32_t CLOCK_FAST = 49107000;
constexpr uint32_t CLOCK_SLOW = 16369000;
constexpr uint32_t CLOCK_38M = 38200000;

uint32_t Staging[STAGING_SIZE / 4];
uint8_t* const StagingBytes = reinterpret_cast<uint8_t*>(Staging);

// The sector that ProgramFlash is working in, with its lock state.
struct CurrentSector {
  uint32_t index;
  uint32_t offset;
  uint32_t end;  // offset + size
  bool valid;    // false past the last sector
  bool relock;   // unlocked here; lock again with locks when done
  uint16_t locks[2];
};
CurrentSector Sector;

// 32-bit entries: the CRC loop indexes them with a scaled register offset.
const uint32_t CRC_TABLE[256] = {
#include "target/agent/crc_table.inc"
};

// The CRC-32 table, through the same loop: the reflected update step is
// the same for both widths.
const uint32_t CRC32_TABLE[256] = {
#include "target/agent/crc32_table.inc"
};

inline const volatile uint8_t* FlashBytes(uint32_t offset) {
  return reinterpret_cast<const volatile uint8_t*>(FlashState.flashBase + offset);
}

// True when the blocks of 32 bytes from offset are all ones.
bool BlocksBlank(uint32_t offset, uint32_t blocks) {
  const volatile uint32_t* p = reinterpret_cast<const volatile uint32_t*>(FlashState.flashBase + offset);
  for (uint32_t b = 0; b < blocks; ++b, p += BLANK_BLOCK / 4) {
    uint32_t all = p[0] & p[1] & p[2] & p[3] & p[4] & p[5] & p[6] & p[7];
    if (all != 0xFFFFFFFF) return false;
  }
  return true;
}

bool BytesBlank(uint32_t offset, uint32_t count) {
  const volatile uint8_t* p = FlashBytes(offset);
  for (uint32_t i = 0; i < count; ++i) {
    if (p[i] != 0xFF) return false;
  }
  return true;
}

bool Locked(const uint16_t* locks) {
  return locks[0] == 1 || (FlashState.busWidth == 32 && locks[1] == 1);
}

// Reads the lock state of the block at offset and unlocks it when a chip
// reports it locked. True when it was unlocked and must be locked again.
bool UnlockIfLocked(uint32_t offset, uint16_t* locks) {
  static const uint16_t UNLOCKED[2] = {0, 0};
  locks[0] = locks[1] = 0;
  FlashState.lockStatus(offset, locks);
  if (!Locked(locks)) return false;
  FlashState.lockSet(offset, UNLOCKED);
  return true;
}

// The sector holding offset (offset below the flash size): its index, its
// start and its size.
uint32_t SectorAt(uint32_t offset, uint32_t* start, uint32_t* sectorSize) {
  uint32_t interleave = Interleave();
  uint32_t first = 0, regionStart = 0;
  const FlashPart& part = *FlashState.part;
  for (uint32_t i = 0; i < part.regionCount; ++i) {
    const FlashRegion& r = part.regions[i];
    uint32_t size = r.sectorSize * interleave;
    uint32_t regionEnd = regionStart + r.sectorCount * size;
    if (offset < regionEnd) {
      uint32_t n = (offset - regionStart) / size;
      *start = regionStart + n * size;
      *sectorSize = size;
      return first + n;
    }
    first += r.sectorCount;
    regionStart = regionEnd;
  }
  *start = regionStart;
  *sectorSize = 0;
  return first;
}

// Makes sector index the current one and unlocks it in a bracket when it
// is locked. Past the last sector there is no current sector.
void EnterSector(uint32_t index) {
  uint32_t size;
  Sector.index = index;
  Sector.relock = false;
  Sector.valid = SectorInfo(index, &Sector.offset, &size) == FLASH_OK;
  if (!Sector.valid) return;
  Sector.end = Sector.offset + size;
  BeginFlashAccess();
  Sector.relock = UnlockIfLocked(Sector.offset, Sector.locks);
  EndFlashAccess(true);
}

// Locks the current sector again in a bracket if it was unlocked.
void LeaveSector() {
  if (!Sector.valid || !Sector.relock) return;
  BeginFlashAccess();
  FlashState.lockSet(Sector.offset, Sector.locks);
  EndFlashAccess(true);
  Sector.relock = false;
}

// Programs count staged bytes from staging position at to flash offset.
uint32_t ProgramPiece(uint32_t offset, uint32_t at, uint32_t count) {
  BeginFlashAccess();
  uint32_t ok = FlashState.program(offset, StagingBytes + at, count);
  EndFlashAccess(true);
  return ok ? FLASH_OK : FLASH_ERR_PROGRAM;
}

// Compares the count bytes at offset with the staging buffer, a bus word
// at a time.
bool Verify(uint32_t offset, uint32_t count) {
  uint32_t address = FlashState.flashBase + offset;
  if (FlashState.busWidth == 32) {
    for (uint32_t i = 0; i < count / 4; ++i) {
      if (Reg32(address + 4 * i) != Staging[i]) return false;
    }
    return true;
  }
  const uint16_t* staged = reinterpret_cast<const uint16_t*>(Staging);
  for (uint32_t i = 0; i < count / 2; ++i) {
    if (Reg16(address + 2 * i) != staged[i]) return false;
  }
  return true;
}

// Programs and verifies the count staged bytes at offset. With lock
// handling a chunk that reaches the end of the current sector is split
// there: the sector is locked again and the next one unlocked before the
// rest is programmed.
uint32_t ProgramChunk(uint32_t offset, uint32_t count) {
  if (!FlashState.lockHandling || !Sector.valid || offset + count < Sector.end) {
    if (uint32_t status = ProgramPiece(offset, 0, count)) return status;
  } else {
    uint32_t head = Sector.end - offset;
    if (uint32_t status = ProgramPiece(offset, 0, head)) return status;
    LeaveSector();
    EnterSector(Sector.index + 1);
    if (head < count) {
      if (uint32_t status = ProgramPiece(offset + head, head, count - head)) return status;
    }
  }
  return Verify(offset, count) ? FLASH_OK : FLASH_ERR_PROGRAM;
}

void CopyFromFlash(uint8_t* to, uint32_t offset, uint32_t count) {
  const volatile uint8_t* p = FlashBytes(offset);
  for (uint32_t i = 0; i < count; ++i) to[i] = p[i];
}

}  // namespace

uint32_t CheckRange(uint32_t offset, uint32_t length) {
  if (uint32_t status = FlashReady()) return status;
  if (offset > FlashState.flashSize || length > FlashState.flashSize - offset) {
    return FLASH_ERR_RANGE;
  }
  return FLASH_OK;
}

namespace {
// A checksum's range: within the flash and at most DIGEST_BYTES_MAX bytes.
uint32_t CheckDigestRange(uint32_t offset, uint32_t length) {
  if (uint32_t status = CheckRange(offset, length)) return status;
  return length > DIGEST_BYTES_MAX ? FLASH_ERR_RANGE : FLASH_OK;
}
}  // namespace

uint32_t SetProgramChunk(uint32_t chunk) {
  if (uint32_t status = FlashReady()) return status;
  uint32_t word = BusBytes();
  if (chunk % word != 0 || chunk < word || chunk > 16 * word) return FLASH_ERR_CHUNK_SIZE;
  FlashState.programChunk = chunk;
  return FLASH_OK;
}

uint32_t BlankCheck(uint32_t offset, uint32_t length) {
  if (uint32_t status = CheckRange(offset, length)) return status;
  uint32_t head = (4 - (FlashState.flashBase + offset) % 4) % 4;
  if (head > length) head = length;
  if (!BytesBlank(offset, head)) return FLASH_ERR_NOT_BLANK;
  offset += head;
  length -= head;
  uint32_t blocks = length / BLANK_BLOCK;
  if (!BlocksBlank(offset, blocks)) return FLASH_ERR_NOT_BLANK;
  offset += blocks * BLANK_BLOCK;
  length -= blocks * BLANK_BLOCK;
  return BytesBlank(offset, length) ? FLASH_OK : FLASH_ERR_NOT_BLANK;
}

uint32_t EraseSector(uint32_t offset, uint32_t size) {
  if (uint32_t status = FlashReady()) return status;
  if (offset >= FlashState.flashSize) return FLASH_ERR_RANGE;
  uint32_t start, sectorSize;
  SectorAt(offset, &start, &sectorSize);
  if (start != offset) return FLASH_ERR_RANGE;
  if (size != sectorSize) return FLASH_ERR_SECTOR_SIZE;
  FlashState.suspendDelay = ProcessorClock() / SUSPEND_DELAY_DIVISOR;

  BeginFlashAccess();
  uint16_t locks[2];
  bool relock = FlashState.lockHandling && UnlockIfLocked(offset, locks);
  uint32_t erased = FlashState.erase(offset);
  if (relock) FlashState.lockSet(offset, locks);
  EndFlashAccess(true);

  if (!erased || !BlocksBlank(offset, sectorSize / BLANK_BLOCK)) return FLASH_ERR_ERASE;
  return FLASH_OK;
}

// Programs count bytes at offset in chunks of the program chunk, starting
// at offset rounded down to a bus word; the bytes of the first and last
// word outside the request keep their present content. A count of 0 writes
// nothing.
uint32_t ProgramFlash(uint32_t offset, const uint8_t* source, uint32_t count) {
  if (uint32_t status = CheckRange(offset, count)) return status;
  if (count == 0) return FLASH_OK;
  FlashState.programPolls = ProgramPollCount();
  uint32_t word = BusBytes();
  uint32_t chunk = FlashState.programChunk;
  uint32_t end = offset + count;
  uint32_t at = offset & ~(word - 1);
  uint32_t tail = ((end + word - 1) & ~(word - 1)) - end;

  Sector.valid = false;
  if (FlashState.lockHandling) {
    uint32_t start, sectorSize;
    EnterSector(SectorAt(offset, &start, &sectorSize));
  }
  uint32_t filled = offset - at;
  CopyFromFlash(StagingBytes, at, filled);
  while (count > 0) {
    uint32_t take = chunk - filled;
    if (take > count) take = count;
    CopyBytes(StagingBytes + filled, source, take);
    filled += take;
    source += take;
    count -= take;
    if (filled == chunk) {
      if (uint32_t status = ProgramChunk(at, chunk)) return status;
      at += chunk;
      filled = 0;
    }
  }
  if (filled > 0) {
    CopyFromFlash(StagingBytes + filled, end, tail);
    if (uint32_t status = ProgramChunk(at, filled + tail)) return status;
  }
  if (FlashState.lockHandling) LeaveSector();
  return FLASH_OK;
}

uint32_t FlashCrc(uint32_t offset, uint32_t length, uint16_t start, uint16_t* crc) {
  *crc = start;
  if (uint32_t status = CheckDigestRange(offset, length)) return status;
  *crc = uint16_t(CrcLoop(FlashBytes(offset), length, start, CRC_TABLE));
  return FLASH_OK;
}

uint32_t FlashCrc32(uint32_t offset, uint32_t length, uint32_t start, uint32_t* crc) {
  *crc = start;
  if (uint32_t status = CheckDigestRange(offset, length)) return status;
  *crc = ~CrcLoop(FlashBytes(offset), length, ~start, CRC32_TABLE);
  return FLASH_OK;
}

uint32_t ReadFlash(uint32_t offset, uint8_t* destination, uint32_t length) {
  if (uint32_t status = CheckRange(offset, length)) return status;
  CopyFromFlash(destination, offset, length);
  return FLASH_OK;
}

uint32_t CheckProgrammable(uint32_t offset, const uint8_t* source, uint32_t count) {
  if (uint32_t status = CheckRange(offset, count)) return status;
  const volatile uint8_t* p = FlashBytes(offset);
  for (uint32_t i = 0; i < count; ++i) {
    if (source[i] & ~p[i]) return FLASH_ERR_NEEDS_ERASE;
  }
  return FLASH_OK;
}

uint32_t ProgramPollCount() {
  return ProcessorClock() / PROGRAM_POLL_DIVISOR;
}

// Base clock shifted right by the divider the family's clock registers
// give. Called only once the chip's family is known.
uint32_t ProcessorClock() {
  ChipFamily::Clock clock = ChipFamily::Current()->clock;
  if (clock == ChipFamily::CLOCK_BY_SELECT_35) {
    uint32_t select = Reg32(Regs::CLOCK_SELECT_35);
    return ((select >> 4) ? CLOCK_FAST : CLOCK_SLOW) >> ((select >> 1) & 1);
  }
  if (clock == ChipFamily::CLOCK_BY_SELECT) {
    uint32_t select = Reg16(Regs::CLOCK_SELECT);
    return ((select >> 4) ? CLOCK_FAST : CLOCK_SLOW) >> ((select >> 1) & 7);
  }
  uint32_t base = Reg16(Regs::CLOCK_SOURCE) == 1 ? CLOCK_38M : CLOCK_FAST;
  return base >> Reg16(Regs::CLOCK_SHIFT);
}
