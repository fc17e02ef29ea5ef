// The status-register command set: one command cycle (two for program,
// erase and lock), a status register read after every operation, block
// locks on parts that have them, and suspend of program and erase.
#include "sim/flash/flash_device.h"

namespace NorFlash {

namespace {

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

uint8_t StatusI(const Device& c) {
  uint8_t s = c.status;
  if (c.job.kind == JOB_NONE) s |= SR7_READY;
  if (c.held.kind == JOB_PROGRAM) s |= SR2_PROGRAM_SUSPENDED;
  if (c.held.kind == JOB_ERASE) s |= SR6_ERASE_SUSPENDED;
  return s;
}

void LockCommand(Device& c, uint32_t word, uint8_t cmd) {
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

void ProgramI(Device& c, uint32_t word, uint16_t data, uint64_t nowNs) {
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

void EraseI(Device& c, uint32_t word, uint64_t nowNs) {
  uint32_t sector = SectorOf(c, word);
  if (Protected(c, sector)) {
    c.status |= SR1_LOCKED | SR5_ERASE_ERROR;
    return;
  }
  ClearErasing(c);
  c.erasing[sector] = 1;
  BeginErase(c, JOB_ERASE, PHASE_RUNNING, nowNs);
}

}  // namespace

uint16_t StatusRegisterRead(const Device& c, uint32_t word) {
  if (c.job.kind != JOB_NONE || c.mode == MODE_STATUS) return StatusI(c);
  return c.mode == MODE_ID ? IdWord(c, word) : c.array[word];
}

// A command cycle of the status-register family. While an operation runs
// only read-status and suspend are taken. 0x60 on a part without lock
// commands is ignored like any unknown command, so the cycle after it is
// decoded as a command of its own.
void StatusRegisterWrite(Device& c, uint32_t word, uint16_t value, uint64_t nowNs) {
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
    case I_READ_ARRAY:
      c.mode = MODE_ARRAY;
      break;
    case I_READ_ID:
      c.mode = MODE_ID;
      break;
    case I_READ_STATUS:
      c.mode = MODE_STATUS;
      break;
    case I_CLEAR_STATUS:
      c.status &= ~SR_ERROR_BITS;
      break;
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
    default:
      break;
  }
}

}  // namespace NorFlash
