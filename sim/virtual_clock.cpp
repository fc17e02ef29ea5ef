// The chip's virtual clock: time moves on while the chip works or its line
// carries bytes, apart from the time it only waits for the host, and stops
// at a planned power loss (AdvanceTo, inline in chip_state.h, runs at every
// block).
#include <algorithm>

#include "sim/chip_state.h"

namespace ChipSim {

uint64_t WallPs(const Chip* c) {
  auto d = std::chrono::steady_clock::now() - c->wallStart;
  return c->wallStartPs + uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) * PS_PER_NS;
}

// Time stops at a planned power loss: the power is off from then on, and
// the CPU stops at once.
uint64_t WatchPhase(Chip* c, uint64_t ps) {
  if (c->phases.current >= 0 && FlashBusy(c)) UpdatePhases::FlashBusy(c->phases, c->nowPs - c->idlePs, ps - c->idlePs);
  uint64_t lossAt = c->phases.lossAtPs;
  if (lossAt && ps - c->idlePs >= lossAt) {
    ps = std::max(c->nowPs, lossAt + c->idlePs);
    c->powerOff = true;
    uc_emu_stop(c->uc);
  }
  return ps;
}

void AdvanceIdle(Chip* c, uint64_t ps) {
  if (ps <= c->nowPs || c->powerOff) return;
  c->idlePs += ps - c->nowPs;
  c->nowPs = ps;
}

void UpdateCpuClock(Chip* c) {
  c->psPerCycle = SimLine::PS_PER_S / ChipRegs::CpuClockHz(c->regs);
}

}  // namespace ChipSim
