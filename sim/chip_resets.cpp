// The resets of the chip: power lost and back, the GPS mode line, and the
// boot ROM that every reset leads to, which starts a received upload.
#include "sim/chip_state.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace ChipSim {

bool PowerIsOff(const Chip* c) {
  return c->powerOff || c->line.powerLoss;
}

void FlushCode(Chip* c) {
  uc_ctl_remove_cache(c->uc, 0, RAM_SIZE);
  CycleModel::CacheClear(c->cycles);
  c->lastBlock = Chip::LastBlock();
  c->flushPending = false;
}

namespace {

int Cs0Width(const Chip* c) {
  return c->opt.part == "none" ? 0 : c->opt.busWidth;
}

}  // namespace

// The power goes and comes back: RAM is lost, a flash operation under way
// is cut off half done, and the chip starts in its boot ROM.
void PowerLoss(Chip* c) {
  const char* cut = nullptr;
  for (NorFlash::Bus& b : c->buses)
    if (const char* what = NorFlash::BusPowerCycle(b, c->nowPs / PS_PER_NS, c->opt.faults.seed)) cut = what;
  c->lastCut = cut ? cut : "";
  c->flashEventPs = 0;
  char note[128];
  snprintf(note, sizeof note, "power loss at %.3f ms of chip time%s%s", double(c->nowPs - c->idlePs) / 1e9,
           cut ? ", cutting off " : "", cut ? cut : "");
  ProtocolTrace::Note(c->trace, c->nowPs, note);
  c->line.powerLoss = false;
  c->powerOff = false;
  c->powerLosses++;
  UpdatePhases::PowerLost(c->phases);
  UpdatePhases::Restart(c->phases, c->nowPs - c->idlePs);
  memset(c->ram, 0, RAM_SIZE);
  FlushCode(c);
  ChipRegs::PowerUp(c->regs, Cs0Width(c));
  c->watchdogPs = 0;
  SimLine::ResetTransmitter(c->line, c->nowPs);
  EnterBootRom(c);
}

namespace {

// A reset with the power on: the registers and the UART start afresh (bytes
// on the way are lost); RAM and the flash devices, on their own supply,
// keep what they hold.
void ResetWithPowerOn(Chip* c, const char* note) {
  ProtocolTrace::Note(c->trace, c->nowPs, note);
  FlushCode(c);
  UpdatePhases::Restart(c->phases, c->nowPs - c->idlePs);
  ChipRegs::PowerUp(c->regs, Cs0Width(c));
  c->watchdogPs = 0;
  SimLine::ResetTransmitter(c->line, c->nowPs);
  c->line.rx.clear();
  EnterBootRom(c);
}

}  // namespace

void ResetByModeLine(Chip* c, bool updateMode) {
  ResetWithPowerOn(c, updateMode ? "GPS mode line 1: reset into the boot ROM, update mode"
                                 : "GPS mode line 0: reset into normal running");
  if (!updateMode) c->stage = STAGE_NORMAL;
}

// The watchdog runs only while a program does (a reset stops it), so the
// mode line still selects the update mode: the chip starts in its boot ROM.
void ServeWatchdog(Chip* c) {
  if (c->watchdogPs == 0 || c->nowPs < c->watchdogPs) return;
  ResetWithPowerOn(c, "watchdog reset into the boot ROM");
}

// Between run slices: a value SetModeLine left, and a client of the
// mode-line socket if one is waiting.
void ServeModeLine(Chip* c) {
  if (c->modeLineRequest >= 0) {
    ResetByModeLine(c, c->modeLineRequest == 1);
    char drain[16];  // SetModeLine's wake-up (a stop is told by its flag)
    while (read(c->wake[0], drain, sizeof drain) > 0) {
    }
  }
  c->modeLineRequest = -1;
  c->modeLineCalled = false;
  int client = -1;
  int value = ModeLine::Accept(c->modeLine, &client);
  if (value < 0) return;
  ResetByModeLine(c, value == 1);
  ModeLine::Answer(client);
}

// Every reset (power loss, mode line, a jump back at the end of a
// connection) starts the boot ROM afresh: no program runs, nothing is owed
// on the line, and no poll is under way.
void EnterBootRom(Chip* c) {
  c->stage = STAGE_BOOT_ROM;
  c->phase = PHASE_BOOT_ROM;
  ChipRegs::EnterBootRom(c->regs);
  BootRom::Reset(c->boot);
  ProtocolTrace::Reset(c->trace);
  ProgramGuard::ResetProgram(c);
  c->idleReads = 0;
  c->lastStatus = 0xFFFF;
  c->lastFlashOffset = 0xFFFFFFFF;
  c->stalledPolls = 0;
  UpdateCpuClock(c);
}

// The boot ROM places a received image at 0 and starts it in ARM state.
// The trace gets the upload frame (the started program owes it an answer)
// after what the boot ROM ignored before it.
void StartUpload(Chip* c, const BootRom::Upload& upload) {
  const std::vector<uint8_t>& image = upload.image;
  if (upload.ignoredBefore)
    ProtocolTrace::Note(c->trace, c->nowPs,
                        "boot ROM ignored " + std::to_string(upload.ignoredBefore) + " bytes that are not an upload");
  for (uint8_t b : upload.frame) ProtocolTrace::Feed(c->trace, ProtocolTrace::HOST_TO_CHIP, b, c->nowPs);
  memcpy(c->ram, image.data(), image.size());
  FlushCode(c);
  ProgramGuard::TrackUpload(c, image);
  for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; r++) {
    uint32_t zero = 0;
    uc_reg_write(c->uc, r, &zero);
  }
  uint32_t cpsr = CPSR_SVC_NO_IRQ, sp = RAM_SIZE, lr = ROM_BASE, pc = 0;
  uc_reg_write(c->uc, UC_ARM_REG_CPSR, &cpsr);
  uc_reg_write(c->uc, UC_ARM_REG_SP, &sp);
  uc_reg_write(c->uc, UC_ARM_REG_LR, &lr);
  uc_reg_write(c->uc, UC_ARM_REG_PC, &pc);
  c->phase = PHASE_LOADER;
  c->stage = STAGE_CPU;
  ProtocolTrace::Note(c->trace, c->nowPs, "boot ROM starts the upload of " + std::to_string(image.size()) + " bytes");
}

}  // namespace ChipSim
