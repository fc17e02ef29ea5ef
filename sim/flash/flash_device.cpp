// NOR flash devices as state machines over bus cycles, in the manner of a
// pflash device model: each x16 device keeps its array, the bus cycle of the
// command being written, its read mode and at most one running and one
// suspended embedded operation. Operations end on the caller's virtual
// clock; their state is brought up to date lazily on each access, so an
// access to an idle device in read-array mode is an array lookup. The two
// command sets live in unlock_cycle.cpp and status_register.cpp.
#include <algorithm>
#include <cstring>

#include "sim/flash/flash_device.h"

namespace NorFlash {

namespace {

// Identification reads: word address bits 0-7 select the code.
constexpr uint32_t ID_MAKER_WORD = 0;
constexpr uint32_t ID_DEVICE_WORD = 1;
constexpr uint32_t ID_SECTOR_WORD = 2;  // protection or lock configuration of the sector
constexpr uint32_t ID_DECODE_MASK = 0xFF;

// The smallest sector is 2 KiB: sector lookup goes through 1024-word chunks.
constexpr uint32_t CHUNK_SHIFT = 10;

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

const Timing* DeviceTiming(const Part* part) {
  for (const Timing& t : TIMINGS) {
    if (t.commandSet != part->commandSet) continue;
    if (t.maker == nullptr || std::strcmp(t.maker, part->maker) == 0) return &t;
  }
  return &TIMINGS[sizeof(TIMINGS) / sizeof(TIMINGS[0]) - 1];
}

void Refresh(Device& c) {
  c.plain = c.job.kind == JOB_NONE && c.held.kind == JOB_NONE && c.mode == MODE_ARRAY;
}

uint32_t SectorWords(const Device& c, uint32_t sector) {
  return c.sectorStart[sector + 1] - c.sectorStart[sector];
}

uint16_t StuckBits(const Device& c, uint32_t word) {
  return c.faults.stuck && c.faults.stuckWord == word ? c.faults.stuckMask : 0;
}

uint64_t SectorEraseNs(const Device& c, uint32_t sector) {
  uint64_t kib = SectorWords(c, sector) * 2 / 1024;
  return c.timing->eraseBaseNs + c.timing->erasePerKiBNs * kib;
}

void EraseSelected(Device& c) {
  for (uint32_t s = 0; s < c.erasing.size(); s++) {
    if (!c.erasing[s] || Protected(c, s)) continue;
    std::fill(c.array.begin() + c.sectorStart[s], c.array.begin() + c.sectorStart[s + 1], 0xFFFF);
  }
  ApplyStuck(c);
}

// The running job reaches its end.
void Finish(Device& c) {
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

// A small seeded generator (splitmix64): the same seed gives the same cut.
uint64_t NextRandom(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// An erase cut off while it runs (or while suspended) has begun to change
// every cell of its sectors: they hold seeded random bits.
void CutErase(Device& c, uint64_t& random) {
  for (uint32_t s = 0; s < c.erasing.size(); s++) {
    if (!c.erasing[s] || Protected(c, s)) continue;
    for (uint32_t w = c.sectorStart[s]; w < c.sectorStart[s + 1]; w++) c.array[w] = uint16_t(NextRandom(random));
  }
  ApplyStuck(c);
}

// A word program cut off: a random subset of the bits it was clearing are clear.
void CutProgram(Device& c, const Job& j, uint64_t& random) {
  uint16_t old = c.array[j.word];
  uint16_t clearing = old & ~j.result;
  c.array[j.word] = old & ~(clearing & uint16_t(NextRandom(random)));
}

// Returns what was cut off (JOB_NONE: nothing had started).
JobKind CutJob(Device& c, const Job& j, uint64_t& random) {
  if (j.phase == PHASE_WINDOW || j.phase == PHASE_FAILED) return JOB_NONE;  // not started, or ended in failure
  if (j.kind == JOB_PROGRAM) CutProgram(c, j, random);
  if (j.kind == JOB_ERASE || j.kind == JOB_CHIP_ERASE) CutErase(c, random);
  return j.kind;
}

bool Hanging(Job& j) {
  if (!j.hang) return false;
  if (WallClock::now() < j.hangUntil) return true;
  j.hang = false;
  return false;
}

}  // namespace

uint32_t SectorOf(const Device& c, uint32_t word) {
  return c.sectorOfChunk[word >> CHUNK_SHIFT];
}

void ApplyStuck(Device& c) {
  if (c.faults.stuck && c.faults.stuckWord < c.array.size()) {
    c.array[c.faults.stuckWord] |= c.faults.stuckMask;
  }
}

bool Protected(const Device& c, uint32_t sector) {
  return (c.guard[sector] & GUARD_LOCKED) != 0;
}

// Time the selected sectors take to erase; protected ones are skipped, and
// an erase of protected sectors only shows status for a moment.
uint64_t EraseNs(const Device& c, JobKind kind) {
  if (kind == JOB_CHIP_ERASE && c.timing->chipEraseNs != 0) return c.timing->chipEraseNs;
  uint64_t total = 0;
  for (uint32_t s = 0; s < c.erasing.size(); s++) {
    if (c.erasing[s] && !Protected(c, s)) total += SectorEraseNs(c, s);
  }
  return total != 0 ? total : PROTECTED_ERASE_NS;
}

void ClearErasing(Device& c) {
  std::fill(c.erasing.begin(), c.erasing.end(), 0);
}

void BeginErase(Device& c, JobKind kind, JobPhase phase, uint64_t nowNs) {
  c.job = Job();
  c.job.kind = kind;
  c.job.phase = phase;
  c.job.endNs = nowNs + (phase == PHASE_WINDOW ? ERASE_WINDOW_NS : EraseNs(c, kind));
  c.job.fails = c.faults.eraseFails;
  c.job.errorBits = c.faults.eraseFails ? SR5_ERASE_ERROR : 0;
  c.job.hang = c.faults.eraseHangMs != 0;
  c.job.hangUntil = WallClock::now() + std::chrono::milliseconds(c.faults.eraseHangMs);
}

void BeginProgram(Device& c, uint32_t word, uint16_t data, bool refused, uint64_t nowNs) {
  uint16_t old = c.array[word];
  c.job = Job();
  c.job.kind = JOB_PROGRAM;
  c.job.word = word;
  c.job.data = data;
  c.job.result = old;
  if (refused) {
    c.job.endNs = nowNs + PROTECTED_PROGRAM_NS;
  } else {
    uint16_t wanted = old & data;
    c.job.result = wanted | StuckBits(c, word);
    bool verifies = c.job.result == wanted && (c.statusRegister || (data & ~old) == 0);
    c.job.errorBits = c.statusRegister && !verifies ? SR4_PROGRAM_ERROR : 0;
    c.job.fails = !c.statusRegister && !verifies;
    c.job.endNs = nowNs + (verifies || c.statusRegister ? c.timing->programNs : PROGRAM_LIMIT_NS);
  }
  c.programBusyNs += c.job.endNs - nowNs;
}

void Suspend(Device& c) {
  Job& j = c.job;
  j.remainingNs = j.endNs > j.suspendNs ? j.endNs - j.suspendNs : 0;
  j.suspendNs = 0;
  c.held = j;
  j = Job();
}

// Brings the device's operations up to nowNs: the erase window closes, a
// suspend takes effect, an operation ends (unless it is held in wall-clock
// time). A suspend that would take effect after the end is too late.
void Advance(Device& c, uint64_t nowNs) {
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

void Resume(Device& c, uint64_t nowNs) {
  c.job = c.held;
  c.held = Job();
  c.job.phase = PHASE_RUNNING;
  c.job.endNs = nowNs + c.job.remainingNs;
}

bool CanSuspend(const Device& c) {
  return (c.part->flags & PART_ERASE_SUSPEND) != 0;
}

uint16_t IdWord(const Device& c, uint32_t word) {
  switch (word & ID_DECODE_MASK) {
    case ID_MAKER_WORD:
      return c.part->makerId;
    case ID_DEVICE_WORD:
      return c.part->deviceId;
    case ID_SECTOR_WORD:
      return c.guard[SectorOf(c, word)] & (GUARD_LOCKED | GUARD_LOCKED_DOWN);
    default:
      return 0;
  }
}

bool LockingPart(const Device& c) {
  return (c.part->flags & PART_BLOCK_LOCK) != 0;
}

void PowerUp(Device& c) {
  c.job = Job();
  c.held = Job();
  c.mode = MODE_ARRAY;
  c.cycle = CYCLE_IDLE;
  c.bypass = false;
  c.status = 0;
  ClearErasing(c);
  if (c.statusRegister) {
    std::fill(c.guard.begin(), c.guard.end(), LockingPart(c) ? GUARD_LOCKED : 0);
  }
  Refresh(c);
}

JobKind PowerLoss(Device& c, uint64_t nowNs, uint64_t seed) {
  Advance(c, nowNs);
  uint64_t random = seed ^ (nowNs * 0x2545F4914F6CDD1Dull);
  JobKind cut = CutJob(c, c.job, random);
  if (c.held.kind != JOB_NONE && CutJob(c, c.held, random) != JOB_NONE) cut = c.held.kind;
  PowerUp(c);
  return cut;
}

std::unique_ptr<Device> NewDevice(const Part* part) {
  auto c = std::make_unique<Device>();
  c->part = part;
  c->timing = DeviceTiming(part);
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

uint16_t ReadDevice(Device& c, uint32_t word, uint64_t nowNs) {
  word &= c.wordMask;
  if (c.plain) return c.array[word];
  Advance(c, nowNs);
  uint16_t v = c.statusRegister ? StatusRegisterRead(c, word) : UnlockCycleRead(c, word);
  Refresh(c);
  return v;
}

void WriteDevice(Device& c, uint32_t word, uint16_t value, uint64_t nowNs) {
  word &= c.wordMask;
  Advance(c, nowNs);
  if (c.statusRegister) {
    StatusRegisterWrite(c, word, value, nowNs);
  } else {
    UnlockCycleWrite(c, word, value, nowNs);
  }
  Refresh(c);
}

}  // namespace NorFlash
