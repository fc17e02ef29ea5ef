// The emulated chip's run loop: Unicorn's ARM core (TI925T, ARMv4T) with the
// chip's RAM, boot ROM, registers, UART and chip-select memories around it,
// run on its own thread against a virtual clock, in slices between which
// host calls, the mode line and a stop come in.
#include "sim/chip_sim.h"

#include <unistd.h>

#include <cstdio>

#include "sim/chip_state.h"

namespace ChipSim {

using ProgramGuard::Halt;

namespace {

void StepBootRom(Chip* c) {
  PumpLine(c);
  uint8_t byte = 0;
  while (TakeByte(c, &byte)) {
    if (c->line.powerLoss) return;
    BootRom::Upload upload;
    if (BootRom::Feed(c->boot, byte, RAM_SIZE, &upload)) return StartUpload(c, upload);
  }
  WaitForEvent(c);
}

// Normal running: the chip's own firmware has the UART and ignores what the
// host sends (boot uploads included); it sends nothing the host reads.
void StepNormalRunning(Chip* c) {
  PumpLine(c, true);
  c->line.rx.clear();
  WaitOnHost(c, c->opt.realtime ? 10 : 1000);
  if (c->opt.realtime) AdvanceIdle(c, WallPs(c));
}

void RunSlice(Chip* c) {
  if (c->flushPending) FlushCode(c);
  c->sliceEndPs = c->nowPs + SLICE_PS;
  uint32_t pc = 0, cpsr = 0;
  uc_reg_read(c->uc, UC_ARM_REG_PC, &pc);
  uc_reg_read(c->uc, UC_ARM_REG_CPSR, &cpsr);
  uc_err err = uc_emu_start(c->uc, pc | ((cpsr & CPSR_THUMB) ? 1 : 0), UNTIL_NEVER, 0, 0);
  if (err != UC_ERR_OK && !c->guard.hit) Halt(c, c->blockPc, pc, std::string("CPU stopped: ") + uc_strerror(err));
  if (PowerIsOff(c)) return;
  PumpLine(c, true);
  if (c->opt.realtime) {
    uint64_t wall = WallPs(c);
    if (c->nowPs > wall) WaitOnHost(c, int((c->nowPs - wall) / 1000000000ull));
  }
}

void RunThread(Chip* c) {
  std::unique_lock<std::mutex> lock(c->mu);
  c->wallStart = std::chrono::steady_clock::now();
  c->wallStartPs = c->nowPs;
  while (!c->stopRequested) {
    ServeModeLine(c);
    if (PowerIsOff(c) && c->stage != STAGE_HALTED) PowerLoss(c);
    if (c->stage == STAGE_CPU) ServeWatchdog(c);
    if (c->stage == STAGE_BOOT_ROM)
      StepBootRom(c);
    else if (c->stage == STAGE_CPU)
      RunSlice(c);
    else if (c->stage == STAGE_NORMAL)
      StepNormalRunning(c);
    else
      WaitOnHost(c, 100);
    Publish(c, false);
    // std::mutex is not fair: hold off until every waiting host call has
    // had its turn, or a chip spinning in a tight loop starves them.
    if (c->hostWaiting > 0) {
      lock.unlock();
      while (c->hostWaiting > 0) std::this_thread::yield();
      lock.lock();
    }
  }
}

}  // namespace

const char* HostPath(const Chip* c) {
  return c->line.slavePath.c_str();
}

void Start(Chip* c) {
  if (c->thread.joinable()) return;
  c->stopRequested = false;
  c->thread = std::thread(RunThread, c);
}

void Stop(Chip* c) {
  if (!c->thread.joinable()) return;
  c->stopRequested = true;
  if (write(c->wake[1], "x", 1) < 0) perror("wake");
  c->thread.join();
  char drain[16];
  while (read(c->wake[0], drain, sizeof drain) > 0) {
  }
  SaveFlash(c);
}

// The chip's thread applies the value between run slices (a host call may
// come while the CPU waits inside one); until then this waits, as the
// socket's clients do. A chip whose thread is not running is reset here.
void SetModeLine(Chip* c, bool updateMode) {
  {
    HostLock l(c);
    if (!c->thread.joinable()) return ResetByModeLine(c, updateMode);
    c->modeLineRequest = updateMode ? 1 : 0;
  }
  if (write(c->wake[1], "m", 1) < 0) perror("wake");
  for (;;) {
    {
      HostLock l(c);
      if (c->modeLineRequest < 0 || c->stopRequested) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LineState WaitQuiet(const Chip* c, uint64_t hostBytes, uint64_t limitNs) {
  std::unique_lock<std::mutex> lock(c->publishMu);
  const Chip::Published& p = c->pub;
  uint64_t deadline = p.nowPs + limitNs * PS_PER_NS;
  auto quiet = [&] { return p.halted || (p.idle && p.toChipCount == hostBytes); };
  c->published.wait(lock, [&] { return quiet() || p.nowPs >= deadline || c->stopRequested; });
  return {quiet(), p.toHostCount};
}

}  // namespace ChipSim
