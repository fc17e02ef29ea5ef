// The chip's state as other threads read it, each under the chip's lock.
#include <cstdio>
#include <cstring>

#include "sim/chip_sim.h"
#include "sim/chip_state.h"

namespace ChipSim {

// Lets host threads look at the emulated chip, and in a few places change it. Apart from this
// formatter, the functions hold the HostLock for their whole body and return values or fill the
// caller's buffer, so a result does not change afterwards. Two calls in a row take the lock twice,
// so their answers may belong to different moments.
std::string FormatGuard(const GuardReport& g) {
  char buf[256];
  snprintf(buf, sizeof buf, "guard: %s at pc 0x%08X, address 0x%08X", g.what.c_str(), g.pc, g.address);
  return buf;
}

GuardReport Guard(const Chip* c) {
  HostLock l(c);
  return c->guard;
}

std::vector<RegisterWrite> RegisterWrites(const Chip* c) {
  HostLock l(c);
  return c->writes;
}

std::vector<uint8_t> SynthesizerMessage(const Chip* c) {
  HostLock l(c);
  return c->regs.synthMessage;
}

uint32_t UartBaud(const Chip* c) {
  HostLock l(c);
  return ChipRegs::UartBaud(c->regs);
}

uint32_t CpuClockHz(const Chip* c) {
  HostLock l(c);
  return ChipRegs::CpuClockHz(c->regs);
}

bool ReadMemory(const Chip* c, uint32_t address, void* out, uint32_t count) {
  HostLock l(c);
  // The sum is made in 64 bits so that a range near the top of the address space cannot wrap into
  // RAM: 0xFFFFFFF0 plus 0x20 stays 0x100000010. A range must lie wholly in RAM or wholly in ROM;
  // otherwise out is left untouched.
  if (uint64_t(address) + count <= RAM_SIZE) {
    memcpy(out, c->ram + address, count);
    return true;
  }
  if (address >= ROM_BASE && uint64_t(address) + count <= ROM_BASE + ROM_SIZE) {
    memcpy(out, c->rom + (address - ROM_BASE), count);
    return true;
  }
  return false;
}

bool WriteMemory(Chip* c, uint32_t address, const void* data, uint32_t count) {
  HostLock l(c);
  if (uint64_t(address) + count > RAM_SIZE) return false;
  memcpy(c->ram + address, data, count);
  // Translated code and cached block costs may no longer match RAM; FlushCode drops both and
  // clears this flag.
  c->flushPending = true;
  return true;
}

std::vector<uint8_t> FlashContent(const Chip* c) {
  HostLock l(c);
  return NorFlash::BusContent(c->buses[0]);
}

uint64_t VirtualTimeNs(const Chip* c) {
  HostLock l(c);
  return c->nowPs / PS_PER_NS;
}

uint64_t InstructionCount(const Chip* c) {
  HostLock l(c);
  return c->instructions;
}

uint64_t ProgramBusyNs(const Chip* c) {
  HostLock l(c);
  return NorFlash::BusProgramBusyNs(c->buses[0]);
}

uint64_t LineBytes(const Chip* c) {
  HostLock l(c);
  return uint64_t(c->line.toChipCount) + c->line.fromChipCount;
}

uint32_t UartOverruns(const Chip* c) {
  HostLock l(c);
  return c->line.overrunCount;
}

PollGap MaxPollGap(const Chip* c) {
  HostLock l(c);
  return c->pollGap;
}

void ResetPollGap(Chip* c) {
  HostLock l(c);
  c->pollGap = PollGap();
  // The marks of the last poll move to the present too, so a gap measured from them does not reach
  // back before the reset.
  c->lastPollInstructions = c->instructions;
  c->lastPollPs = c->nowPs;
}

std::string TimeByPhase(const Chip* c) {
  HostLock l(c);
  std::string out;
  for (int p = 0; p < PHASE_COUNT; p++) {
    char buf[64];
    // Phase times are in picoseconds, so dividing by 1e9 gives milliseconds: 2500000000 prints as
    // 2.500 ms.
    snprintf(buf, sizeof buf, "%s%s: %.3f ms", p ? ", " : "", PHASE_NAMES[p], double(c->phasePs[p]) / 1e9);
    out += buf;
  }
  char idle[48];
  snprintf(idle, sizeof idle, "; idle: %.3f ms", double(c->idlePs) / 1e9);
  return out + idle;
}

std::string UpdatePhaseTimes(const Chip* c) {
  HostLock l(c);
  return UpdatePhases::Describe(c->phases);
}

std::vector<PhaseSpan> UpdatePhaseSpans(const Chip* c) {
  HostLock l(c);
  std::vector<PhaseSpan> out;
  for (const UpdatePhases::Span& s : c->phases.spans)
    out.push_back({s.seen, s.startPs / PS_PER_NS, s.endPs / PS_PER_NS, s.busyPs / PS_PER_NS});
  return out;
}

uint32_t PowerLosses(const Chip* c) {
  HostLock l(c);
  return c->powerLosses;
}

std::string LastPowerLossCut(const Chip* c) {
  HostLock l(c);
  // Empty after a power loss that interrupted no flash operation.
  return c->lastCut;
}

bool InNormalRunning(const Chip* c) {
  HostLock l(c);
  // This and the next two tests read one stage variable, so at most one is true; all are false
  // while an uploaded program runs in STAGE_CPU.
  return c->stage == STAGE_NORMAL;
}

bool InBootRom(const Chip* c) {
  HostLock l(c);
  return c->stage == STAGE_BOOT_ROM;
}

bool Halted(const Chip* c) {
  HostLock l(c);
  return c->stage == STAGE_HALTED;
}

std::string FlashSaveError(const Chip* c) {
  HostLock l(c);
  return c->saveError;
}

}  // namespace ChipSim
