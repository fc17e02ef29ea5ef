// The unlock-cycle command set: two unlock cycles at fixed word addresses
// before each command, data polling and toggle bits as status, autoselect
// for identification, and sector erase with a window for more sectors.
#include <algorithm>

#include "sim/flash/flash_device.h"

namespace NorFlash {

namespace {

// Status bits of the unlock-cycle family (read on DQ7..DQ0).
constexpr uint16_t DQ7 = 0x80;  // data polling: complement of bit 7 while programming, 0 erasing
constexpr uint16_t DQ6 = 0x40;  // toggles on each status read while busy
constexpr uint16_t DQ5 = 0x20;  // exceeded timing limits
constexpr uint16_t DQ3 = 0x08;  // 1 once a sector erase has started (0 in the window)
constexpr uint16_t DQ2 = 0x04;  // toggles on reads inside erasing or erase-suspended sectors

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
constexpr uint8_t A_BYPASS = 0x20;
constexpr uint8_t A_BYPASS_RESET1 = 0x90;
constexpr uint8_t A_BYPASS_RESET2 = 0x00;

uint16_t StatusA(Device& c, uint32_t word) {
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

// A write while an operation runs: only a reset after a time-out, more
// sectors or a suspend in the erase window, and a suspend while erasing
// count; anything else in the window aborts the erase.
void BusyWriteA(Device& c, uint32_t word, uint8_t cmd, uint64_t nowNs) {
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

void StartSectorErase(Device& c, uint32_t word, uint64_t nowNs) {
  ClearErasing(c);
  c.erasing[SectorOf(c, word)] = 1;
  BeginErase(c, JOB_ERASE, c.timing->eraseWindow ? PHASE_WINDOW : PHASE_RUNNING, nowNs);
}

// A command cycle in unlock bypass mode: 0xA0 at any address starts a
// program, 0x90 then 0x00 leave the mode; the device ignores anything else
// and keeps reading array data.
void BypassWrite(Device& c, uint8_t cmd) {
  if (c.cycle == CYCLE_BYPASS_RESET) {
    c.cycle = CYCLE_IDLE;
    if (cmd == A_BYPASS_RESET2) c.bypass = false;
    return;
  }
  if (cmd == A_PROGRAM) c.cycle = CYCLE_PROGRAM_DATA;
  if (cmd == A_BYPASS_RESET1) c.cycle = CYCLE_BYPASS_RESET;
}

void StartChipErase(Device& c, uint64_t nowNs) {
  std::fill(c.erasing.begin(), c.erasing.end(), 1);
  BeginErase(c, JOB_CHIP_ERASE, PHASE_RUNNING, nowNs);
}

}  // namespace

uint16_t UnlockCycleRead(Device& c, uint32_t word) {
  if (c.job.kind != JOB_NONE) return StatusA(c, word);
  if (c.held.kind != JOB_NONE && c.erasing[SectorOf(c, word)]) {
    c.dq2 ^= DQ2;
    return DQ7 | c.toggle | c.dq2;
  }
  return c.mode == MODE_ID ? IdWord(c, word) : c.array[word];
}

// A command cycle of the unlock-cycle family. A write that does not continue
// the sequence ends it: the device reads array again, except in autoselect
// mode, which only the reset command leaves.
void UnlockCycleWrite(Device& c, uint32_t word, uint16_t value, uint64_t nowNs) {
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
  if (c.bypass) {
    BypassWrite(c, cmd);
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
      if (cmd == A_BYPASS && c.part->unlockBypass && !suspended) {
        c.bypass = true;
        c.cycle = CYCLE_IDLE;
        c.mode = MODE_ARRAY;
        return;
      }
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

}  // namespace NorFlash
