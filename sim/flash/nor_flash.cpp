// NOR flash chips as state machines over bus cycles, in the manner of a
// pflash device model: each x16 chip keeps its array, the bus cycle of the
// command being written, its read mode and at most one running and one
// suspended embedded operation. Operations end on the caller's virtual
// clock; their state is brought up to date lazily on each access, so an
// access to an idle chip in read-array mode is an array lookup.
#include "nor_flash.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace NorFlash {

namespace {

using WallClock = std::chrono::steady_clock;

// Status bits of the unlock-cycle family (read on DQ7..DQ0).
constexpr uint16_t DQ7 = 0x80;  // data polling: complement of bit 7 while programming, 0 erasing
constexpr uint16_t DQ6 = 0x40;  // toggles on each status read while busy
constexpr uint16_t DQ5 = 0x20;  // exceeded timing limits
constexpr uint16_t DQ3 = 0x08;  // 1 once a sector erase has started (0 in the window)
constexpr uint16_t DQ2 = 0x04;  // toggles on reads inside erasing or erase-suspended sectors

// Status register bits of the status-register family.
constexpr uint8_t SR7_READY = 0x80;
constexpr uint8_t SR6_ERASE_SUSPENDED = 0x40;
constexpr uint8_t SR5_ERASE_ERROR = 0x20;
constexpr uint8_t SR4_PROGRAM_ERROR = 0x10;
constexpr uint8_t SR3_VPP_LOW = 0x08;  // programming voltage is always good here: never set
constexpr uint8_t SR2_PROGRAM_SUSPENDED = 0x04;
constexpr uint8_t SR1_LOCKED = 0x02;
constexpr uint8_t SR_ERROR_BITS = SR5_ERASE_ERROR | SR4_PROGRAM_ERROR | SR3_VPP_LOW | SR1_LOCKED;

// Unlock-cycle family commands (data bits 0-7) and unlock addresses.
constexpr uint8_t A_UNLOCK1 = 0xAA;
constexpr uint8_t A_UNLOCK2 = 0x55;
constexpr uint32_t A_UNLOCK1_WORD = 0x5555;
constexpr uint32_t A_UNLOCK2_WORD = 0x2AAA;
constexpr uint8_t A_AUTOSELECT = 0x90;
constexpr uint8_t A_PROGRAM = 0xA0;
constexpr uint8_t A_ERASE_SETUP = 0x80;
constexpr uint8_t A_SECTOR_ERASE = 0x30;
constexpr uint8_t A_CHIP_ERASE = 0x10;
constexpr uint8_t A_SUSPEND = 0xB0;
constexpr uint8_t A_RESUME = 0x30;
constexpr uint8_t A_RESET = 0xF0;

// Status-register family commands.
constexpr uint8_t I_READ_ARRAY = 0xFF;
constexpr uint8_t I_READ_ID = 0x90;
constexpr uint8_t I_READ_STATUS = 0x70;
constexpr uint8_t I_CLEAR_STATUS = 0x50;
constexpr uint8_t I_PROGRAM = 0x40;
constexpr uint8_t I_PROGRAM_ALT = 0x10;
constexpr uint8_t I_ERASE_SETUP = 0x20;
constexpr uint8_t I_CONFIRM = 0xD0;  // erase confirm, resume, unlock block
constexpr uint8_t I_SUSPEND = 0xB0;
constexpr uint8_t I_LOCK_SETUP = 0x60;
constexpr uint8_t I_LOCK = 0x01;
constexpr uint8_t I_LOCK_DOWN = 0x2F;

// Identification reads: word address bits 0-7 select the code.
constexpr uint32_t ID_MAKER_WORD = 0;
constexpr uint32_t ID_DEVICE_WORD = 1;
constexpr uint32_t ID_SECTOR_WORD = 2;  // protection or lock configuration of the sector
constexpr uint32_t ID_DECODE_MASK = 0xFF;

// Per-sector guard bits: protection (unlock-cycle) or lock (status-register).
constexpr uint8_t GUARD_LOCKED = 0x1;  // also "protected"
constexpr uint8_t GUARD_LOCKED_DOWN = 0x2;

// Timings that do not depend on the part.
constexpr uint64_t US = 1000;
constexpr uint64_t MS = 1000 * US;
constexpr uint64_t ERASE_WINDOW_NS = 50 * US;    // more sectors accepted after each 0x30
constexpr uint64_t ERASE_SUSPEND_LATENCY_NS = 20 * US;
constexpr uint64_t PROGRAM_SUSPEND_LATENCY_NS = 5 * US;
constexpr uint64_t PROTECTED_PROGRAM_NS = 1 * US;
constexpr uint64_t PROTECTED_ERASE_NS = 50 * US;
constexpr uint64_t PROGRAM_LIMIT_NS = 200 * US;  // a word that cannot verify times out here

// The smallest sector is 2 KiB: sector lookup goes through 1024-word chunks.
constexpr uint32_t CHUNK_SHIFT = 10;

// Typical timings and command decoding of a family of parts. A part takes
// the first row whose command set matches and whose maker matches (nullptr
// matches every maker). Erase time of a sector = base + perKiB x its KiB;
// chip erase takes chipErase, or the sum of the sector times when 0.
struct Timing {
  char commandSet;
  const char* maker;
  uint64_t programNs;
  uint64_t eraseBaseNs;
  uint64_t erasePerKiBNs;
  uint64_t chipEraseNs;
  bool eraseWindow;     // sector erase waits for more sectors before it starts
  uint32_t unlockMask;  // word address bits decoded in unlock cycles
};

// clang-format off
const Timing TIMINGS[] = {
  // set maker    program   erase base  per KiB    chip erase  window unlock bits
  {'A', "SST",    7 * US,   18 * MS,    0,         50 * MS,    false, 0x7FFF},
  {'A', "SANYO",  7 * US,   18 * MS,    0,         50 * MS,    false, 0x7FFF},
  {'A', "ATMEL",  10 * US,  50 * MS,    800 * US,  0,          true,  0x7FF},
  {'A', nullptr,  10 * US,  250 * MS,   7800 * US, 0,          true,  0x7FF},
  {'I', nullptr,  10 * US,  300 * MS,   11 * MS,   0,          false, 0},
};
// clang-format on

enum JobKind : uint8_t { JOB_NONE, JOB_PROGRAM, JOB_ERASE, JOB_CHIP_ERASE };
enum JobPhase : uint8_t {
  PHASE_WINDOW,   // sector erase accepting more sectors until endNs
  PHASE_RUNNING,  // ends at endNs (and not before hangUntil)
  PHASE_FAILED,   // unlock-cycle family: timed out, busy until a reset
};
enum Mode : uint8_t { MODE_ARRAY, MODE_ID, MODE_STATUS };

// Bus cycles of a command being written.
enum Cycle : uint8_t {
  CYCLE_IDLE,
  CYCLE_UNLOCKED1,    // A: 0xAA seen
  CYCLE_UNLOCKED2,    // A: 0xAA 0x55 seen, command next
  CYCLE_ERASE1,       // A: 0x80 seen, second 0xAA next
  CYCLE_ERASE2,       // A: second 0xAA seen
  CYCLE_ERASE3,       // A: second 0x55 seen, 0x30 or 0x10 next
  CYCLE_PROGRAM_DATA, // A and I: address and data of a program next
  CYCLE_ERASE_CONFIRM,// I: 0x20 seen, 0xD0 next
  CYCLE_LOCK_COMMAND, // I: 0x60 seen, 0x01, 0xD0 or 0x2F next
};

struct Job {
  JobKind kind = JOB_NONE;
  JobPhase phase = PHASE_RUNNING;
  bool fails = false;       // ends in failure: erase unchanged, or a word that cannot verify
  bool timedOut = false;    // unlock-cycle family: DQ5 shown
  bool hang = false;        // may not end before hangUntil
  uint8_t errorBits = 0;    // status-register family: bits set when the job ends
  uint16_t data = 0;        // program: data written (DQ7 polling)
  uint16_t result = 0;      // program: what the word holds afterwards
  uint32_t word = 0;        // program: word address
  uint64_t endNs = 0;       // end of the window or of the operation
  uint64_t suspendNs = 0;   // a suspend takes effect then (0: none asked)
  uint64_t remainingNs = 0; // left to run while suspended
  WallClock::time_point hangUntil;
};

}  // namespace

struct Chip {
  const Part* part = nullptr;
  const Timing* timing = nullptr;
  bool statusRegister = false;  // command set 'I'
  std::vector<uint16_t> array;
  uint32_t wordMask = 0;        // sizes are powers of two: higher lines are not connected
  std::vector<uint32_t> sectorStart;    // first word of each sector
  std::vector<uint16_t> sectorOfChunk;  // sector of each 1024-word chunk
  std::vector<uint8_t> erasing;  // sectors of the running or suspended erase
  std::vector<uint8_t> guard;    // GUARD_* per sector
  Mode mode = MODE_ARRAY;
  Cycle cycle = CYCLE_IDLE;
  uint8_t status = 0;    // status-register family: error bits
  uint16_t toggle = 0;   // DQ6 as last read
  uint16_t dq2 = 0;      // DQ2 as last read
  Job job;               // the running operation
  Job held;              // the suspended operation
  bool plain = true;     // idle in read-array mode: reads are array lookups
  ChipFaults faults;
};

namespace {

const Timing* ChipTiming(const Part* part) {
  for (const Timing& t : TIMINGS) {
    if (t.commandSet != part->commandSet) continue;
    if (t.maker == nullptr || std::strcmp(t.maker, part->maker) == 0) return &t;
  }
  return &TIMINGS[sizeof(TIMINGS) / sizeof(TIMINGS[0]) - 1];
}

void Refresh(Chip& c) {
  c.plain = c.job.kind == JOB_NONE && c.held.kind == JOB_NONE && c.mode == MODE_ARRAY;
}

uint32_t SectorOf(const Chip& c, uint32_t word) { return c.sectorOfChunk[word >> CHUNK_SHIFT]; }

uint32_t SectorWords(const Chip& c, uint32_t sector) {
  return c.sectorStart[sector + 1] - c.sectorStart[sector];
}

uint16_t StuckBits(const Chip& c, uint32_t word) {
  return c.faults.stuck && c.faults.stuckWord == word ? c.faults.stuckMask : 0;
}

void ApplyStuck(Chip& c) {
  if (c.faults.stuck && c.faults.stuckWord < c.array.size()) {
    c.array[c.faults.stuckWord] |= c.faults.stuckMask;
  }
}

bool Protected(const Chip& c, uint32_t sector) { return (c.guard[sector] & GUARD_LOCKED) != 0; }

uint64_t SectorEraseNs(const Chip& c, uint32_t sector) {
  uint64_t kib = SectorWords(c, sector) * 2 / 1024;
  return c.timing->eraseBaseNs + c.timing->erasePerKiBNs * kib;
}

// Time the selected sectors take to erase; protected ones are skipped, and
// an erase of protected sectors only shows status for a moment.
uint64_t EraseNs(const Chip& c, JobKind kind) {
  if (kind == JOB_CHIP_ERASE && c.timing->chipEraseNs != 0) return c.timing->chipEraseNs;
  uint64_t total = 0;
  for (uint32_t s = 0; s < c.erasing.size(); s++) {
    if (c.erasing[s] && !Protected(c, s)) total += SectorEraseNs(c, s);
  }
  return total != 0 ? total : PROTECTED_ERASE_NS;
}

void EraseSelected(Chip& c) {
  for (uint32_t s = 0; s < c.erasing.size(); s++) {
    if (!c.erasing[s] || Protected(c, s)) continue;
    std::fill(c.array.begin() + c.sectorStart[s], c.array.begin() + c.sectorStart[s + 1], 0xFFFF);
  }
  ApplyStuck(c);
}

void ClearErasing(Chip& c) { std::fill(c.erasing.begin(), c.erasing.end(), 0); }

// Starts an erase of the sectors marked in c.erasing.
void BeginErase(Chip& c, JobKind kind, JobPhase phase, uint64_t nowNs) {
  c.job = Job();
  c.job.kind = kind;
  c.job.phase = phase;
  c.job.endNs = nowNs + (phase == PHASE_WINDOW ? ERASE_WINDOW_NS : EraseNs(c, kind));
  c.job.fails = c.faults.eraseFails;
  c.job.errorBits = c.faults.eraseFails ? SR5_ERASE_ERROR : 0;
  c.job.hang = c.faults.eraseHangMs != 0;
  c.job.hangUntil = WallClock::now() + std::chrono::milliseconds(c.faults.eraseHangMs);
}

// Starts programming data at word. Storage becomes old AND data; a bit that
// should become 0 but is stuck, or (unlock-cycle parts) a 0 asked to become
// 1, keeps the word from verifying.
void BeginProgram(Chip& c, uint32_t word, uint16_t data, bool refused, uint64_t nowNs) {
  uint16_t old = c.array[word];
  c.job = Job();
  c.job.kind = JOB_PROGRAM;
  c.job.word = word;
  c.job.data = data;
  c.job.result = old;
  if (refused) {
    c.job.endNs = nowNs + PROTECTED_PROGRAM_NS;
    return;
  }
  uint16_t wanted = old & data;
  c.job.result = wanted | StuckBits(c, word);
  bool verifies = c.job.result == wanted && (c.statusRegister || (data & ~old) == 0);
  if (c.statusRegister) {
    c.job.errorBits = verifies ? 0 : SR4_PROGRAM_ERROR;
    c.job.endNs = nowNs + c.timing->programNs;
    return;
  }
  c.job.fails = !verifies;
  c.job.endNs = nowNs + (verifies ? c.timing->programNs : PROGRAM_LIMIT_NS);
}

// The running job reaches its end.
void Finish(Chip& c) {
  Job& j = c.job;
  if (j.kind == JOB_PROGRAM) {
    c.array[j.word] = j.result;
  } else if (!j.fails) {
    EraseSelected(c);
  }
  if (j.fails && !c.statusRegister) {
    j.phase = PHASE_FAILED;
    j.timedOut = (c.part->flags & PART_NO_DQ5) == 0;
    return;
  }
  c.status |= j.errorBits;
  if (j.kind != JOB_PROGRAM) ClearErasing(c);
  j = Job();
}

void Suspend(Chip& c) {
  Job& j = c.job;
  j.remainingNs = j.endNs > j.suspendNs ? j.endNs - j.suspendNs : 0;
  j.suspendNs = 0;
  c.held = j;
  j = Job();
}

bool Hanging(Job& j) {
  if (!j.hang) return false;
  if (WallClock::now() < j.hangUntil) return true;
  j.hang = false;
  return false;
}

// Brings the chip's operations up to nowNs: the erase window closes, a
// suspend takes effect, an operation ends (unless it is held in wall-clock
// time). A suspend that would take effect after the end is too late.
void Advance(Chip& c, uint64_t nowNs) {
  while (c.job.kind != JOB_NONE) {
    Job& j = c.job;
    if (j.phase == PHASE_WINDOW) {
      if (nowNs < j.endNs) return;
      j.phase = PHASE_RUNNING;
      j.endNs += EraseNs(c, j.kind);
      continue;
    }
    if (j.phase != PHASE_RUNNING) return;
    bool ends = nowNs >= j.endNs && !Hanging(j);
    if (j.suspendNs != 0 && nowNs >= j.suspendNs && !(ends && j.endNs <= j.suspendNs)) {
      Suspend(c);
      return;
    }
    if (!ends) return;
    Finish(c);
  }
}

void Resume(Chip& c, uint64_t nowNs) {
  c.job = c.held;
  c.held = Job();
  c.job.phase = PHASE_RUNNING;
  c.job.endNs = nowNs + c.job.remainingNs;
}

bool CanSuspend(const Chip& c) { return (c.part->flags & PART_ERASE_SUSPEND) != 0; }

uint16_t IdWord(const Chip& c, uint32_t word) {
  switch (word & ID_DECODE_MASK) {
    case ID_MAKER_WORD: return c.part->makerId;
    case ID_DEVICE_WORD: return c.part->deviceId;
    case ID_SECTOR_WORD: return c.guard[SectorOf(c, word)] & (GUARD_LOCKED | GUARD_LOCKED_DOWN);
    default: return 0;
  }
}

// ---- Unlock-cycle family -------------------------------------------------

uint16_t StatusA(Chip& c, uint32_t word) {
  const Job& j = c.job;
  c.toggle ^= DQ6;
  uint16_t s = c.toggle;
  if (j.kind == JOB_PROGRAM) {
    s |= ~j.data & DQ7;
  } else {
    if (j.phase != PHASE_WINDOW) s |= DQ3;
    if (c.erasing[SectorOf(c, word)]) c.dq2 ^= DQ2;
    s |= c.dq2;
  }
  if (j.timedOut) s |= DQ5;
  return s;
}

uint16_t ReadA(Chip& c, uint32_t word) {
  if (c.job.kind != JOB_NONE) return StatusA(c, word);
  if (c.held.kind != JOB_NONE && c.erasing[SectorOf(c, word)]) {
    c.dq2 ^= DQ2;
    return DQ7 | c.toggle | c.dq2;
  }
  return c.mode == MODE_ID ? IdWord(c, word) : c.array[word];
}

// A write while an operation runs: only a reset after a time-out, more
// sectors or a suspend in the erase window, and a suspend while erasing
// count; anything else in the window aborts the erase.
void BusyWriteA(Chip& c, uint32_t word, uint8_t cmd, uint64_t nowNs) {
  Job& j = c.job;
  if (j.phase == PHASE_FAILED) {
    if (cmd != A_RESET) return;
    if (j.kind != JOB_PROGRAM) ClearErasing(c);
    j = Job();
    c.mode = MODE_ARRAY;
    c.cycle = CYCLE_IDLE;
    return;
  }
  bool erase = j.kind == JOB_ERASE;
  if (erase && j.phase == PHASE_WINDOW) {
    if (cmd == A_SECTOR_ERASE) {
      c.erasing[SectorOf(c, word)] = 1;
      j.endNs = nowNs + ERASE_WINDOW_NS;
      return;
    }
    if (cmd == A_SUSPEND && CanSuspend(c)) {
      j.phase = PHASE_RUNNING;
      j.endNs = nowNs + EraseNs(c, j.kind);
      j.suspendNs = nowNs;
      Suspend(c);
      return;
    }
    ClearErasing(c);
    j = Job();
    c.mode = MODE_ARRAY;
    c.cycle = CYCLE_IDLE;
    return;
  }
  if (cmd == A_SUSPEND && erase && j.phase == PHASE_RUNNING && CanSuspend(c) && j.suspendNs == 0) {
    j.suspendNs = nowNs + ERASE_SUSPEND_LATENCY_NS;
  }
}

void StartSectorErase(Chip& c, uint32_t word, uint64_t nowNs) {
  ClearErasing(c);
  c.erasing[SectorOf(c, word)] = 1;
  BeginErase(c, JOB_ERASE, c.timing->eraseWindow ? PHASE_WINDOW : PHASE_RUNNING, nowNs);
}

void StartChipErase(Chip& c, uint64_t nowNs) {
  std::fill(c.erasing.begin(), c.erasing.end(), 1);
  BeginErase(c, JOB_CHIP_ERASE, PHASE_RUNNING, nowNs);
}

// A command cycle of the unlock-cycle family. A write that does not continue
// the sequence ends it: the chip reads array again, except in autoselect
// mode, which only the reset command leaves.
void WriteA(Chip& c, uint32_t word, uint16_t value, uint64_t nowNs) {
  uint8_t cmd = value & 0xFF;
  if (c.job.kind != JOB_NONE) {
    BusyWriteA(c, word, cmd, nowNs);
    return;
  }
  if (c.cycle == CYCLE_PROGRAM_DATA) {
    bool suspendedSector = c.held.kind != JOB_NONE && c.erasing[SectorOf(c, word)];
    BeginProgram(c, word, value, Protected(c, SectorOf(c, word)) || suspendedSector, nowNs);
    c.cycle = CYCLE_IDLE;
    return;
  }
  uint32_t mask = c.timing->unlockMask;
  uint32_t addr = word & mask;
  bool atUnlock1 = addr == (A_UNLOCK1_WORD & mask);
  bool atUnlock2 = addr == (A_UNLOCK2_WORD & mask);
  bool suspended = c.held.kind != JOB_NONE;
  Cycle next = CYCLE_IDLE;
  switch (c.cycle) {
    case CYCLE_IDLE:
      if (cmd == A_UNLOCK1 && atUnlock1) next = CYCLE_UNLOCKED1;
      if (cmd == A_RESUME && suspended) {
        Resume(c, nowNs);
        return;
      }
      break;
    case CYCLE_UNLOCKED1:
      if (cmd == A_UNLOCK2 && atUnlock2) next = CYCLE_UNLOCKED2;
      break;
    case CYCLE_UNLOCKED2:
      if (!atUnlock1) break;
      if (cmd == A_AUTOSELECT) {
        c.mode = MODE_ID;
        c.cycle = CYCLE_IDLE;
        return;
      }
      if (c.mode == MODE_ID) break;
      if (cmd == A_PROGRAM) next = CYCLE_PROGRAM_DATA;
      if (cmd == A_ERASE_SETUP && !suspended) next = CYCLE_ERASE1;
      break;
    case CYCLE_ERASE1:
      if (cmd == A_UNLOCK1 && atUnlock1) next = CYCLE_ERASE2;
      break;
    case CYCLE_ERASE2:
      if (cmd == A_UNLOCK2 && atUnlock2) next = CYCLE_ERASE3;
      break;
    case CYCLE_ERASE3:
      c.cycle = CYCLE_IDLE;
      if (cmd == A_SECTOR_ERASE) {
        StartSectorErase(c, word, nowNs);
        return;
      }
      if (cmd == A_CHIP_ERASE && atUnlock1) {
        StartChipErase(c, nowNs);
        return;
      }
      break;
    default:
      break;
  }
  c.cycle = next;
  if (cmd == A_RESET || (next == CYCLE_IDLE && c.mode != MODE_ID)) c.mode = MODE_ARRAY;
}

// ---- Status-register family ----------------------------------------------

uint8_t StatusI(const Chip& c) {
  uint8_t s = c.status;
  if (c.job.kind == JOB_NONE) s |= SR7_READY;
  if (c.held.kind == JOB_PROGRAM) s |= SR2_PROGRAM_SUSPENDED;
  if (c.held.kind == JOB_ERASE) s |= SR6_ERASE_SUSPENDED;
  return s;
}

uint16_t ReadI(const Chip& c, uint32_t word) {
  if (c.job.kind != JOB_NONE || c.mode == MODE_STATUS) return StatusI(c);
  return c.mode == MODE_ID ? IdWord(c, word) : c.array[word];
}

bool LockingPart(const Chip& c) { return (c.part->flags & PART_BLOCK_LOCK) != 0; }

void LockCommand(Chip& c, uint32_t word, uint8_t cmd) {
  uint8_t& g = c.guard[SectorOf(c, word)];
  if (cmd == I_LOCK) {
    g |= GUARD_LOCKED;
  } else if (cmd == I_LOCK_DOWN) {
    g |= GUARD_LOCKED | GUARD_LOCKED_DOWN;
  } else if (cmd == I_CONFIRM) {
    if (!(g & GUARD_LOCKED_DOWN)) g &= ~GUARD_LOCKED;
  } else {
    c.status |= SR4_PROGRAM_ERROR | SR5_ERASE_ERROR;
  }
}

void ProgramI(Chip& c, uint32_t word, uint16_t data, uint64_t nowNs) {
  uint32_t sector = SectorOf(c, word);
  if (Protected(c, sector)) {
    c.status |= SR1_LOCKED | SR4_PROGRAM_ERROR;
    return;
  }
  if (c.held.kind == JOB_ERASE && c.erasing[sector]) {
    c.status |= SR4_PROGRAM_ERROR;
    return;
  }
  BeginProgram(c, word, data, false, nowNs);
}

void EraseI(Chip& c, uint32_t word, uint64_t nowNs) {
  uint32_t sector = SectorOf(c, word);
  if (Protected(c, sector)) {
    c.status |= SR1_LOCKED | SR5_ERASE_ERROR;
    return;
  }
  ClearErasing(c);
  c.erasing[sector] = 1;
  BeginErase(c, JOB_ERASE, PHASE_RUNNING, nowNs);
}

// A command cycle of the status-register family. While an operation runs
// only read-status and suspend are taken. 0x60 on a part without lock
// commands is ignored like any unknown command, so the cycle after it is
// decoded as a command of its own.
void WriteI(Chip& c, uint32_t word, uint16_t value, uint64_t nowNs) {
  uint8_t cmd = value & 0xFF;
  if (c.job.kind != JOB_NONE) {
    if (cmd == I_READ_STATUS) c.mode = MODE_STATUS;
    if (cmd == I_SUSPEND && CanSuspend(c) && c.held.kind == JOB_NONE && c.job.suspendNs == 0) {
      bool program = c.job.kind == JOB_PROGRAM;
      c.job.suspendNs = nowNs + (program ? PROGRAM_SUSPEND_LATENCY_NS : ERASE_SUSPEND_LATENCY_NS);
      c.mode = MODE_STATUS;
    }
    return;
  }
  Cycle cycle = c.cycle;
  c.cycle = CYCLE_IDLE;
  if (cycle == CYCLE_PROGRAM_DATA) {
    c.mode = MODE_STATUS;
    ProgramI(c, word, value, nowNs);
    return;
  }
  if (cycle == CYCLE_ERASE_CONFIRM) {
    c.mode = MODE_STATUS;
    if (cmd == I_CONFIRM) {
      EraseI(c, word, nowNs);
    } else {
      c.status |= SR4_PROGRAM_ERROR | SR5_ERASE_ERROR;
    }
    return;
  }
  if (cycle == CYCLE_LOCK_COMMAND) {
    c.mode = MODE_STATUS;
    LockCommand(c, word, cmd);
    return;
  }
  switch (cmd) {
    case I_READ_ARRAY: c.mode = MODE_ARRAY; break;
    case I_READ_ID: c.mode = MODE_ID; break;
    case I_READ_STATUS: c.mode = MODE_STATUS; break;
    case I_CLEAR_STATUS: c.status &= ~SR_ERROR_BITS; break;
    case I_PROGRAM:
    case I_PROGRAM_ALT:
      if (c.held.kind != JOB_PROGRAM) c.cycle = CYCLE_PROGRAM_DATA;
      break;
    case I_ERASE_SETUP:
      if (c.held.kind == JOB_NONE) c.cycle = CYCLE_ERASE_CONFIRM;
      break;
    case I_LOCK_SETUP:
      if (LockingPart(c)) c.cycle = CYCLE_LOCK_COMMAND;
      break;
    case I_CONFIRM:
      if (c.held.kind != JOB_NONE) {
        Resume(c, nowNs);
        c.mode = MODE_STATUS;
      }
      break;
    default: break;
  }
}

// ---- Chips and buses -----------------------------------------------------

void PowerUp(Chip& c) {
  c.job = Job();
  c.held = Job();
  c.mode = MODE_ARRAY;
  c.cycle = CYCLE_IDLE;
  c.status = 0;
  ClearErasing(c);
  if (c.statusRegister) {
    std::fill(c.guard.begin(), c.guard.end(), LockingPart(c) ? GUARD_LOCKED : 0);
  }
  Refresh(c);
}

Chip* NewChip(const Part* part) {
  Chip* c = new Chip();
  c->part = part;
  c->timing = ChipTiming(part);
  c->statusRegister = part->commandSet == 'I';
  uint32_t words = part->size / 2;
  c->array.assign(words, 0xFFFF);
  c->wordMask = words - 1;
  c->sectorOfChunk.assign(words >> CHUNK_SHIFT, 0);
  uint32_t start = 0;
  for (int r = 0; r < part->regionCount; r++) {
    for (uint32_t i = 0; i < part->regions[r].count; i++) {
      uint32_t sector = c->sectorStart.size();
      uint32_t end = start + part->regions[r].size / 2;
      c->sectorStart.push_back(start);
      for (uint32_t k = start >> CHUNK_SHIFT; k < (end >> CHUNK_SHIFT); k++) c->sectorOfChunk[k] = sector;
      start = end;
    }
  }
  uint32_t sectors = c->sectorStart.size();
  c->sectorStart.push_back(start);
  c->erasing.assign(sectors, 0);
  c->guard.assign(sectors, 0);
  PowerUp(*c);
  return c;
}

uint16_t ReadChip(Chip& c, uint32_t word, uint64_t nowNs) {
  word &= c.wordMask;
  if (c.plain) return c.array[word];
  Advance(c, nowNs);
  uint16_t v = c.statusRegister ? ReadI(c, word) : ReadA(c, word);
  Refresh(c);
  return v;
}

void WriteChip(Chip& c, uint32_t word, uint16_t value, uint64_t nowNs) {
  word &= c.wordMask;
  Advance(c, nowNs);
  if (c.statusRegister) {
    WriteI(c, word, value, nowNs);
  } else {
    WriteA(c, word, value, nowNs);
  }
  Refresh(c);
}

int ChipCount(const Bus& bus) { return bus.chips[1] != nullptr ? 2 : (bus.chips[0] != nullptr ? 1 : 0); }

uint32_t SizeMask(int size) { return size >= 4 ? 0xFFFFFFFF : (1u << (size * 8)) - 1; }

uint32_t RamRead(const Bus& bus, uint32_t offset, int size) {
  uint32_t v = 0;
  uint32_t mask = bus.ram.size() - 1;
  for (int i = 0; i < size; i++) v |= uint32_t(bus.ram[(offset + i) & mask]) << (8 * i);
  return v;
}

void RamWrite(Bus& bus, uint32_t offset, int size, uint32_t value) {
  uint32_t mask = bus.ram.size() - 1;
  for (int i = 0; i < size; i++) bus.ram[(offset + i) & mask] = uint8_t(value >> (8 * i));
}

// A byte store drives its byte on every lane, as the ARM7 bus does, so an
// x16 chip sees the byte in both halves of its data cycle.
uint16_t Lanes16(uint32_t value, int size) {
  return size == 1 ? uint16_t((value & 0xFF) * 0x0101) : uint16_t(value);
}

}  // namespace

bool BusInit(Bus& bus, const std::string& part, int width, const std::string& secondPart,
             std::string* error) {
  BusFree(bus);
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (width != 16 && width != 32) return fail("bus width must be 16 or 32");
  bool special = part == "ram" || part == "none" || part == "dead";
  if (!secondPart.empty() && (width != 32 || special)) {
    return fail("a second part needs two flash chips on a 32-bit bus");
  }
  const Part* first = special ? nullptr : FindPart(part);
  const Part* second = secondPart.empty() ? first : FindPart(secondPart);
  if (!special && first == nullptr) return fail("unknown flash part " + part);
  if (!special && second == nullptr) return fail("unknown flash part " + secondPart);
  bus.width = width;
  if (special) {
    bus.kind = part == "ram" ? BusKind::Ram : part == "dead" ? BusKind::Dead : BusKind::None;
    if (bus.kind != BusKind::None) bus.ram.assign(RAM_BUS_SIZE, part == "dead" ? 0xFF : 0x00);
    return true;
  }
  bus.kind = BusKind::Flash;
  bus.chips[0] = NewChip(first);
  if (width == 32) bus.chips[1] = NewChip(second);
  return true;
}

void BusFree(Bus& bus) {
  delete bus.chips[0];
  delete bus.chips[1];
  bus.chips[0] = bus.chips[1] = nullptr;
  bus.ram.clear();
  bus.kind = BusKind::None;
}

uint32_t BusSize(const Bus& bus) {
  switch (bus.kind) {
    case BusKind::Ram:
    case BusKind::Dead: return bus.ram.size();
    case BusKind::None: return 0;
    case BusKind::Flash: break;
  }
  uint32_t size = bus.chips[0]->part->size;
  if (bus.chips[1] != nullptr) size = 2 * std::max(size, bus.chips[1]->part->size);
  return size;
}

// On a 16-bit bus a word access is two halfword cycles to consecutive words;
// on a 32-bit bus a halfword or byte access reaches only the chip it covers.
uint32_t BusRead(Bus& bus, uint32_t offset, int size, uint64_t nowNs) {
  if (bus.kind == BusKind::None) return OPEN_BUS & SizeMask(size);
  if (bus.kind != BusKind::Flash) return RamRead(bus, offset, size);
  uint32_t v;
  if (bus.width == 16) {
    uint32_t word = offset >> 1;
    if (size == 4) {
      word &= ~1u;
      v = ReadChip(*bus.chips[0], word, nowNs);
      return v | uint32_t(ReadChip(*bus.chips[0], word + 1, nowNs)) << 16;
    }
    v = ReadChip(*bus.chips[0], word, nowNs);
    return size == 1 ? (v >> (8 * (offset & 1))) & 0xFF : v;
  }
  uint32_t word = offset >> 2;
  if (size == 4) {
    v = ReadChip(*bus.chips[0], word, nowNs);
    return v | uint32_t(ReadChip(*bus.chips[1], word, nowNs)) << 16;
  }
  v = ReadChip(*bus.chips[(offset >> 1) & 1], word, nowNs);
  return size == 1 ? (v >> (8 * (offset & 1))) & 0xFF : v;
}

void BusWrite(Bus& bus, uint32_t offset, int size, uint32_t value, uint64_t nowNs) {
  if (bus.kind == BusKind::Ram) RamWrite(bus, offset, size, value);
  if (bus.kind != BusKind::Flash) return;
  if (bus.width == 16) {
    uint32_t word = offset >> 1;
    if (size == 4) {
      word &= ~1u;
      WriteChip(*bus.chips[0], word, uint16_t(value), nowNs);
      WriteChip(*bus.chips[0], word + 1, uint16_t(value >> 16), nowNs);
      return;
    }
    WriteChip(*bus.chips[0], word, Lanes16(value, size), nowNs);
    return;
  }
  uint32_t word = offset >> 2;
  if (size == 4) {
    WriteChip(*bus.chips[0], word, uint16_t(value), nowNs);
    WriteChip(*bus.chips[1], word, uint16_t(value >> 16), nowNs);
    return;
  }
  WriteChip(*bus.chips[(offset >> 1) & 1], word, Lanes16(value, size), nowNs);
}

// A window that has closed, a suspend that is due or an operation that has
// run its time are reported even when their time has passed: they are
// settled at the next access. An erase held in wall-clock time keeps
// reporting its (past) virtual end, so the caller cannot skip ahead of it.
uint64_t BusNextEventNs(const Bus& bus) {
  uint64_t next = 0;
  for (int i = 0; i < ChipCount(bus); i++) {
    const Job& j = bus.chips[i]->job;
    if (j.kind == JOB_NONE || j.phase == PHASE_FAILED) continue;
    for (uint64_t t : {j.endNs, j.suspendNs}) {
      if (t != 0 && (next == 0 || t < next)) next = t;
    }
  }
  return next;
}

std::vector<uint8_t> BusContent(const Bus& bus) {
  if (bus.kind != BusKind::Flash) return bus.ram;
  uint32_t size = BusSize(bus);
  std::vector<uint8_t> out(size);
  int chips = ChipCount(bus);
  uint32_t step = 2 * chips;
  for (uint32_t at = 0; at < size; at += 2) {
    const Chip& c = *bus.chips[(at / 2) % chips];
    uint16_t v = c.array[(at / step) & c.wordMask];
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
  }
  return out;
}

void BusLoad(Bus& bus, const std::vector<uint8_t>& content) {
  if (bus.kind != BusKind::Flash) {
    if (bus.kind != BusKind::None) {
      std::copy_n(content.begin(), std::min(content.size(), bus.ram.size()), bus.ram.begin());
    }
    return;
  }
  int chips = ChipCount(bus);
  uint32_t step = 2 * chips;
  uint32_t size = std::min<uint32_t>(BusSize(bus), content.size() & ~1u);
  for (uint32_t at = 0; at < size; at += 2) {
    Chip& c = *bus.chips[(at / 2) % chips];
    uint32_t word = at / step;
    if (word < c.array.size()) c.array[word] = uint16_t(content[at] | content[at + 1] << 8);
  }
  for (int i = 0; i < chips; i++) ApplyStuck(*bus.chips[i]);
}

void BusSetFaults(Bus& bus, int chipIndex, const ChipFaults& faults) {
  if (chipIndex < 0 || chipIndex >= ChipCount(bus)) return;
  bus.chips[chipIndex]->faults = faults;
  ApplyStuck(*bus.chips[chipIndex]);
}

void BusPowerCycle(Bus& bus) {
  for (int i = 0; i < ChipCount(bus); i++) PowerUp(*bus.chips[i]);
}

bool BusSetSectorProtection(Bus& bus, int chipIndex, uint32_t sector, bool on) {
  if (chipIndex < 0 || chipIndex >= ChipCount(bus)) return false;
  Chip& c = *bus.chips[chipIndex];
  if (c.statusRegister || sector >= c.guard.size()) return false;
  c.guard[sector] = on ? GUARD_LOCKED : 0;
  return true;
}

bool BusLocate(const Bus& bus, uint32_t offset, int* chipIndex, uint32_t* word) {
  if (bus.kind != BusKind::Flash) return false;
  int index = bus.width == 32 ? (offset >> 1) & 1 : 0;
  *chipIndex = index;
  *word = (bus.width == 32 ? offset >> 2 : offset >> 1) & bus.chips[index]->wordMask;
  return true;
}

const Part* BusPart(const Bus& bus, int chipIndex) {
  if (chipIndex < 0 || chipIndex >= ChipCount(bus)) return nullptr;
  return bus.chips[chipIndex]->part;
}

}  // namespace NorFlash
