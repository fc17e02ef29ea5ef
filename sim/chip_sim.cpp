// The emulated chip: Unicorn's ARM core (TI925T, ARMv4T) with the chip's
// RAM, boot ROM, registers, UART and chip-select memories around it, run on
// its own thread against a virtual clock.
#include "sim/chip_sim.h"

#include "sim/chip_state.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace ChipSim {

using ProgramGuard::Halt;

namespace {

// Accessors from other threads take the lock; the chip's thread lets them in
// between run slices.
struct HostLock {
  const Chip* c;
  std::unique_lock<std::mutex> lock;
  explicit HostLock(const Chip* chip) : c(chip) {
    c->hostWaiting++;
    lock = std::unique_lock<std::mutex>(c->mu);
    c->hostWaiting--;
  }
};

uint64_t WallPs(const Chip* c) {
  auto d = std::chrono::steady_clock::now() - c->wallStart;
  return c->wallStartPs + uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) * PS_PER_NS;
}

// A flash operation is under way, as the last flash access left it
// (operations start on accesses, and are polled by them).
bool FlashBusy(const Chip* c) {
  return c->flashEventPs > c->nowPs;
}

// Moves virtual time on while the chip works or its line carries bytes.
// Time stops at a planned power loss: the power is off from then on, and
// the CPU stops at once.
// The flash-busy time of an update phase, and a planned power loss: where
// time advanced to ps stops instead.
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

// Runs at every block: outside the update's phases with no power loss
// planned, a plain add.
CHIP_SIM_HOT void AdvanceTo(Chip* c, uint64_t ps) {
  if (ps <= c->nowPs || c->powerOff) return;
  if (c->phases.current >= 0 || c->phases.lossAtPs) ps = WatchPhase(c, ps);
  c->phasePs[c->phase] += ps - c->nowPs;
  c->nowPs = ps;
}

// Moves virtual time on while the chip only waits for the host.
void AdvanceIdle(Chip* c, uint64_t ps) {
  if (ps <= c->nowPs || c->powerOff) return;
  c->idlePs += ps - c->nowPs;
  c->nowPs = ps;
}

bool PowerIsOff(const Chip* c) {
  return c->powerOff || c->line.powerLoss;
}

// Faults the line injected since the last look, into the trace.
void MarkLineFaults(Chip* c) {
  for (const SimLine::FaultMark& m : c->line.marks) ProtocolTrace::Note(c->trace, m.atPs, m.text);
  c->line.marks.clear();
}

void UpdateCpuClock(Chip* c) {
  c->psPerCycle = SimLine::PS_PER_S / ChipRegs::CpuClockHz(c->regs);
}

// Drops what arrived beyond a full receive FIFO and marks it in the trace.
void SettleFifo(Chip* c) {
  uint64_t atPs = 0;
  size_t lost = SimLine::Settle(c->line, c->nowPs, &atPs);
  if (lost) ProtocolTrace::Note(c->trace, atPs, "UART receive overrun: " + std::to_string(lost) + " bytes lost");
}

// The oldest byte in the receive FIFO, as SimLine::Take.
bool TakeByte(Chip* c, uint8_t* value) {
  SettleFifo(c);
  return SimLine::Take(c->line, c->nowPs, ChipRegs::UartBaud(c->regs), value);
}

// Host bytes are read from the pty when few are left in the queue (and at
// every slice end): the read is a system call.
void PumpLine(Chip* c, bool always = false) {
  SettleFifo(c);
  bool readHost = always || c->line.rx.size() < HOST_READ_LOW_WATER;
  size_t queued = SimLine::Pump(c->line, c->nowPs, readHost);
  // Only a running program reads frames; the boot ROM's hunt reports what
  // it took (StartUpload), and normal running ignores the host.
  if (c->stage != STAGE_CPU) queued = 0;
  for (size_t i = c->line.rx.size() - queued; i < c->line.rx.size(); i++) {
    const SimLine::Byte& b = c->line.rx[i];
    ProtocolTrace::Frame f = ProtocolTrace::Feed(c->trace, ProtocolTrace::HOST_TO_CHIP, b.value, b.atPs);
    ProgramGuard::NoteHostFrame(c, f);
    if (f.complete && f.checksumGood && !f.payload.empty() && c->phase == PHASE_AGENT)
      UpdatePhases::NoteRequest(c->phases, f.payload[0], b.atPs - c->idlePs);
  }
  MarkLineFaults(c);
}

uint64_t FlashNextEventPs(const Chip* c) {
  uint64_t next = 0;
  for (const NorFlash::Bus& b : c->buses) {
    uint64_t t = NorFlash::BusNextEventNs(b) * PS_PER_NS;
    if (t > c->nowPs && (next == 0 || t < next)) next = t;
  }
  return next;
}

void Publish(Chip* c, bool idle) {
  {
    std::lock_guard<std::mutex> g(c->publishMu);
    c->pub = {idle, c->stage == STAGE_HALTED, c->line.toChipCount, c->line.toHostCount, c->nowPs};
  }
  c->published.notify_all();
}

// Waits, with the lock released, until the host writes or a stop is asked
// for; at most timeoutMs (-1: no limit).
void WaitOnHost(Chip* c, int timeoutMs) {
  pollfd fds[3] = {{c->line.master, POLLIN, 0}, {c->wake[0], POLLIN, 0}, {c->modeLine.fd, POLLIN, 0}};
  c->mu.unlock();
  poll(fds, c->modeLine.fd >= 0 ? 3 : 2, timeoutMs);
  c->mu.lock();
  if (fds[2].revents & POLLIN) c->modeLineCalled = true;
}

bool ModeLineWaiting(const Chip* c) {
  return c->modeLineCalled || c->modeLineRequest >= 0;
}

// The CPU (or the boot ROM) has nothing to do until the next event: skip
// virtual time to it (in real time: wait for it), or, with nothing
// scheduled, wait for the host.
void WaitForEvent(Chip* c) {
  PumpLine(c);
  uint64_t next = SimLine::NextEventPs(c->line, c->nowPs);
  uint64_t flash = FlashNextEventPs(c);
  if (flash && (next == 0 || flash < next)) next = flash;
  if (next && c->opt.realtime) {
    uint64_t wall = WallPs(c);
    if (wall < next) WaitOnHost(c, int((next - wall) / 1000000000ull) + 1);
    AdvanceTo(c, std::min(next, WallPs(c)));
  } else if (next) {
    AdvanceTo(c, next);
  } else if (!c->stopRequested) {
    Publish(c, c->line.rx.empty());
    WaitOnHost(c, c->opt.realtime ? 10 : 1000);
    Publish(c, false);
    if (c->opt.realtime) AdvanceIdle(c, WallPs(c));
  }
  PumpLine(c);
  if (c->stopRequested || c->flushPending || ModeLineWaiting(c)) uc_emu_stop(c->uc);
}

void FlushCode(Chip* c) {
  uc_ctl_remove_cache(c->uc, 0, RAM_SIZE);
  CycleModel::CacheClear(c->cycles);
  c->lastBlock = Chip::LastBlock();
  c->flushPending = false;
}

int Cs0Width(const Chip* c) {
  return c->opt.part == "none" ? 0 : c->opt.busWidth;
}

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
  SimLine::ResetTransmitter(c->line, c->nowPs);
  EnterBootRom(c);
}

// The mode line resets the chip: its registers and UART start afresh (bytes
// on the way are lost); RAM and the flash devices, on their own supply,
// keep what they hold.
void ResetByModeLine(Chip* c, bool updateMode) {
  ProtocolTrace::Note(c->trace, c->nowPs,
                      updateMode ? "GPS mode line 1: reset into the boot ROM, update mode"
                                 : "GPS mode line 0: reset into normal running");
  FlushCode(c);
  UpdatePhases::Restart(c->phases, c->nowPs - c->idlePs);
  ChipRegs::PowerUp(c->regs, Cs0Width(c));
  SimLine::ResetTransmitter(c->line, c->nowPs);
  c->line.rx.clear();
  EnterBootRom(c);
  if (!updateMode) c->stage = STAGE_NORMAL;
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

// The processor clocks of a block about to run, and those that the block
// before it took more by leaving through its conditional last instruction.
// A block repeated in a loop is looked up once: the last block's cost
// holds while the cache has neither decoded nor dropped anything.
CHIP_SIM_HOT uint64_t BlockClocks(Chip* c, uint32_t address, uint32_t size, bool thumb) {
  Chip::LastBlock& last = c->lastBlock;
  uint64_t clocks = last.cost.conditionalExit && address != last.address + last.size ? last.cost.takenExtra : 0;
  if (address == last.address && size == last.size && thumb == last.thumb && last.stamp == c->cycles.clock)
    return clocks + last.cost.clocks;
  last.cost = CycleModel::BlockCost();
  if (size != 0 && uint64_t(address) + size <= RAM_SIZE)
    last.cost = CycleModel::CacheLookup(c->cycles, c->ram, address, size, thumb);
  else if (size != 0 && address >= ROM_BASE && uint64_t(address) + size <= ROM_BASE + ROM_SIZE)
    last.cost = CycleModel::Block(c->rom + (address - ROM_BASE), size, thumb);
  last.address = address;
  last.size = size;
  last.thumb = thumb;
  last.stamp = c->cycles.clock;
  return clocks + last.cost.clocks;
}

// Charges a block its ARM7TDMI cycles as it starts.
CHIP_SIM_HOT void OnBlock(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
  Chip* c = static_cast<Chip*>(user);
  uint32_t cpsr = 0;
  uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
  bool thumb = cpsr & CPSR_THUMB;
  c->instructions += size / (thumb ? 2 : 4);
  AdvanceTo(c, c->nowPs + BlockClocks(c, uint32_t(address), size, thumb) * c->psPerCycle);
  c->blockPc = uint32_t(address);
  if (address < c->progLo || address >= c->progHi) ProgramGuard::BlockOutsideProgram(c, uint32_t(address));
  if (c->nowPs >= c->sliceEndPs) uc_emu_stop(uc);
}

// A CPU write to RAM: the guards see it, and cached block costs of the
// code it reaches are dropped.
void OnRamWrite(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* user) {
  Chip* c = static_cast<Chip*>(user);
  ProgramGuard::OnRamWrite(uc, type, address, size, value, user);
  if (address < RAM_SIZE) CycleModel::CacheNoteWrite(c->cycles, uint32_t(address), uint32_t(size));
}

void RecordWrite(Chip* c, uint32_t address, unsigned size, uint32_t value) {
  if (c->writes.size() < REGISTER_WRITE_LIMIT)
    c->writes.push_back({address, value, uint8_t(size), c->nowPs / PS_PER_NS});
}

// A program waiting on the UART reads the same status again within a few
// instructions; that skips virtual time to the line's next event. A status
// read now and then inside other work (a program polling the line while it
// computes) is not a wait.
uint16_t ReadUartStatus(Chip* c) {
  uint16_t status = SimLine::Status(c->line, c->nowPs);
  bool waiting = !(status & SimLine::STATUS_RX_READY) || (status & SimLine::STATUS_TX_BUSY);
  bool close = c->instructions - c->lastStatusInstructions <= BUSY_WAIT_INSTRUCTIONS;
  c->idleReads = status == c->lastStatus && close ? c->idleReads + 1 : 0;
  c->lastStatus = status;
  c->lastStatusInstructions = c->instructions;
  if (waiting && c->idleReads >= 1) {
    WaitForEvent(c);
    status = SimLine::Status(c->line, c->nowPs);
  }
  return status;
}

uint32_t ReadUart(Chip* c, uint32_t address) {
  if (address == SimLine::UART_STATUS) return ReadUartStatus(c);
  c->lastStatus = 0xFFFF;
  if (address == SimLine::UART_RXDATA) {
    uint8_t v = 0;
    TakeByte(c, &v);
    if (c->line.powerLoss) uc_emu_stop(c->uc);
    return c->line.rxData;
  }
  if (address == SimLine::UART_DIVISOR) return c->regs.uartDivisor;
  return 0;
}

void WriteUart(Chip* c, uint32_t address, uint32_t value) {
  c->lastStatus = 0xFFFF;
  if (address == SimLine::UART_DIVISOR) c->regs.uartDivisor = uint16_t(value);
  if (address != SimLine::UART_TXDATA) return;
  uint8_t onLine = 0;
  if (SimLine::Send(c->line, c->nowPs, ChipRegs::UartBaud(c->regs), uint8_t(value), &onLine))
    ProtocolTrace::Feed(c->trace, ProtocolTrace::CHIP_TO_HOST, onLine, c->line.txBusyUntilPs);
}

bool IsUart(uint32_t address) {
  return address >= SimLine::UART_BASE && address < SimLine::UART_BASE + 0x10;
}

uint64_t OnRegisterRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
  Mapping* r = static_cast<Mapping*>(user);
  Chip* c = r->chip;
  uint32_t address = r->base + uint32_t(offset);
  if (IsUart(address)) return ReadUart(c, address);
  c->lastStatus = 0xFFFF;
  if (!ChipRegs::Decodes(c->regs, address)) {
    Halt(c, c->blockPc, address, "read of an undecoded register");
    return 0;
  }
  return ChipRegs::Read(c->regs, address, size);
}

void OnRegisterWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  Mapping* r = static_cast<Mapping*>(user);
  Chip* c = r->chip;
  uint32_t address = r->base + uint32_t(offset);
  RecordWrite(c, address, size, uint32_t(value));
  if (PowerIsOff(c)) return;
  if (IsUart(address)) return WriteUart(c, address, uint32_t(value));
  c->lastStatus = 0xFFFF;
  if (!ChipRegs::Decodes(c->regs, address)) return Halt(c, c->blockPc, address, "write to an undecoded register");
  ChipRegs::Write(c->regs, address, size, uint32_t(value));
  UpdateCpuClock(c);
}

// A chip-select access takes its window's wait states on every bus cycle
// (two for a word on a 16-bit bus); the instruction's own cycle table
// already counts one clock for it.
CHIP_SIM_HOT void ChargeWaitStates(Chip* c, const NorFlash::Bus& bus, unsigned size) {
  uint64_t busCycles = size == 4 && bus.width == 16 ? 2 : 1;
  AdvanceTo(c, c->nowPs + (busCycles * (1 + c->opt.csWaitStates) - 1) * c->psPerCycle);
}

uint32_t BusOffset(const NorFlash::Bus& bus, uint64_t offset) {
  uint32_t size = NorFlash::BusSize(bus);
  return size ? uint32_t(offset % size) : uint32_t(offset);
}

// Polling a busy flash: the second read in a row of the same location (with
// at most writes to that location between them) skips virtual time to the
// flash's next event. An operation held busy in wall-clock time (the
// erase-hang fault) has no future event: the poll then sleeps a millisecond
// now and then instead of burning the host's CPU.
uint64_t OnChipSelectRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
  Mapping* r = static_cast<Mapping*>(user);
  Chip* c = r->chip;
  NorFlash::Bus& bus = c->buses[r->cs];
  uint32_t at = BusOffset(bus, offset);
  c->lastStatus = 0xFFFF;
  ChargeWaitStates(c, bus, size);
  if (at == c->lastFlashOffset && bus.kind == NorFlash::BusKind::Flash) {
    uint64_t next = FlashNextEventPs(c);
    if (next && !c->opt.realtime) AdvanceTo(c, next);
    if (next && c->opt.realtime) WaitForEvent(c);
    c->stalledPolls = next == 0 && NorFlash::BusNextEventNs(bus) != 0 ? c->stalledPolls + 1 : 0;
    if (c->stalledPolls >= STALLED_POLLS_BEFORE_SLEEP) WaitOnHost(c, 1);
  }
  c->lastFlashOffset = at;
  uint32_t value = NorFlash::BusRead(bus, at, int(size), c->nowPs / PS_PER_NS);
  // Only a write starts an operation: reads look again only while one was
  // pending at the last look (until the flash reports none).
  if (bus.kind == NorFlash::BusKind::Flash && c->flashEventPs != 0)
    c->flashEventPs = NorFlash::BusNextEventNs(bus) * PS_PER_NS;
  return value;
}

// Flash commands may only come from code that the program copied into RAM
// at run time (outside its own image); writes need the chip select's write
// enable.
void OnChipSelectWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  Mapping* r = static_cast<Mapping*>(user);
  Chip* c = r->chip;
  NorFlash::Bus& bus = c->buses[r->cs];
  uint32_t at = BusOffset(bus, offset);
  uint32_t pc = c->blockPc;
  c->lastStatus = 0xFFFF;
  if (PowerIsOff(c)) return;
  ChargeWaitStates(c, bus, size);
  // A status-register poll rewrites its read-status command before every
  // read: a write to the polled location keeps the poll going.
  if (at != c->lastFlashOffset) c->lastFlashOffset = 0xFFFFFFFF;
  if (bus.kind == NorFlash::BusKind::Flash && !ProgramGuard::FromRamCode(c, pc))
    return Halt(c, pc, r->base + uint32_t(offset), "flash command from outside the RAM code area");
  if (!ChipRegs::ChipSelectWritable(c->regs, r->cs)) return;
  NorFlash::BusWrite(bus, at, int(size), uint32_t(value), c->nowPs / PS_PER_NS);
  if (bus.kind == NorFlash::BusKind::Flash) c->flashEventPs = NorFlash::BusNextEventNs(bus) * PS_PER_NS;
}

bool MapMmio(Chip* c, int index, uint32_t base, uint32_t size, int cs) {
  Mapping& r = c->mappings[index];
  r = {c, base, cs};
  if (cs >= 0) return uc_mmio_map(c->uc, base, size, OnChipSelectRead, &r, OnChipSelectWrite, &r) == UC_ERR_OK;
  return uc_mmio_map(c->uc, base, size, OnRegisterRead, &r, OnRegisterWrite, &r) == UC_ERR_OK;
}

bool SetUpCpu(Chip* c, std::string* error) {
  if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &c->uc) != UC_ERR_OK ||
      uc_ctl_set_cpu_model(c->uc, UC_CPU_ARM_TI925T) != UC_ERR_OK) {
    *error = "cannot start the CPU core";
    return false;
  }
  bool ok = uc_mem_map_ptr(c->uc, 0, RAM_SIZE, UC_PROT_ALL, c->ram) == UC_ERR_OK &&
            uc_mem_map_ptr(c->uc, ROM_BASE, ROM_SIZE, UC_PROT_READ | UC_PROT_EXEC, c->rom) == UC_ERR_OK;
  const uint32_t blocks[] = {ChipRegs::SYS_BASE, ChipRegs::SYNTH_BASE,   SimLine::UART_BASE,
                             ChipRegs::CS_BASE,  ChipRegs::PENDING_BASE, ChipRegs::PENDING2_BASE};
  int index = 0;
  for (uint32_t base : blocks) ok = ok && MapMmio(c, index++, base, ChipRegs::BLOCK_SIZE, -1);
  ok = ok && MapMmio(c, index++, ChipRegs::WINDOW_BASE, ChipRegs::WINDOW_BLOCK_SIZE, -1);
  for (int cs = 0; cs < CHIP_SELECTS; cs++)
    ok = ok && MapMmio(c, index++, CS_WINDOW_BASE + cs * CS_WINDOW_SIZE, CS_WINDOW_SIZE, cs);
  ok = ok && uc_hook_add(c->uc, &c->hooks[0], UC_HOOK_BLOCK, (void*)OnBlock, c, 1, 0) == UC_ERR_OK;
  ok = ok && uc_hook_add(c->uc, &c->hooks[1], UC_HOOK_MEM_WRITE, (void*)OnRamWrite, c, 0, RAM_SIZE - 1) == UC_ERR_OK;
  ok = ok &&
       uc_hook_add(c->uc, &c->hooks[2], UC_HOOK_MEM_INVALID, (void*)ProgramGuard::OnBadAccess, c, 1, 0) == UC_ERR_OK;
  ok = ok && uc_hook_add(c->uc, &c->hooks[3], UC_HOOK_INSN_INVALID, (void*)ProgramGuard::OnInvalidInstruction, c, 1,
                         0) == UC_ERR_OK;
  ok = ok && uc_hook_add(c->uc, &c->hooks[4], UC_HOOK_INTR, (void*)ProgramGuard::OnException, c, 1, 0) == UC_ERR_OK;
  if (!ok) *error = "cannot map the chip's memory";
  return ok;
}

void SetUpRom(Chip* c) {
  for (uint32_t i = 0; i < ROM_SIZE; i += 4) memcpy(c->rom + i, &ROM_IDLE_LOOP, 4);
  memcpy(c->rom + ROM_REVISION_WORD, &c->regs.bootRomWord, 4);
}

bool SetUpFlash(Chip* c, std::string* error) {
  const Options& o = c->opt;
  if (!NorFlash::BusInit(c->buses[0], o.part, o.busWidth, o.secondPart, error)) return false;
  for (int cs = 1; cs < CHIP_SELECTS; cs++)
    if (!NorFlash::BusInit(c->buses[cs], "none", 16, "", error)) return false;
  if (!o.flashFile.empty()) {
    std::ifstream in(o.flashFile, std::ios::binary);
    if (in) NorFlash::BusLoad(c->buses[0], std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    if (!in && errno != ENOENT) {
      *error = "cannot read the flash file " + o.flashFile + ": " + strerror(errno);
      return false;
    }
  }
  const Faults& f = o.faults;
  int devices = o.busWidth == 32 ? 2 : 1;
  for (int i = 0; i < devices; i++) {
    NorFlash::DeviceFaults cf;
    cf.eraseFails = f.eraseFails;
    cf.eraseHangMs = f.eraseHangMs;
    uint32_t deviceOfWord = devices == 2 ? (f.stuckAddress / 2) % 2 : 0;
    cf.stuck = f.stuck && deviceOfWord == uint32_t(i);
    cf.stuckWord = f.stuckAddress / (2 * devices);
    cf.stuckMask = f.stuckMask;
    NorFlash::BusSetFaults(c->buses[0], i, cf);
  }
  return true;
}

// The planned power loss; false (and *error) for an unknown phase.
bool SetUpPowerLoss(Chip* c, std::string* error) {
  const Faults& f = c->opt.faults;
  UpdatePhases::Plan plan;
  plan.atPs = f.powerLossAtNs * PS_PER_NS;
  plan.seed = f.seed;
  if (!f.powerLossPhase.empty()) {
    plan.phase = UpdatePhases::PhaseNamed(f.powerLossPhase);
    plan.spanPs = f.powerLossSpanNs * PS_PER_NS;
    plan.flashBusyOnly = f.powerLossFlashBusy;
    if (plan.phase == UpdatePhases::PHASE_COUNT) {
      *error = "unknown update phase " + f.powerLossPhase + " (erase, program or checksum)";
      return false;
    }
  }
  UpdatePhases::Init(c->phases, plan);
  return true;
}

bool SetUpModeLine(Chip* c, std::string* error) {
  return c->opt.modeSocket.empty() || ModeLine::Listen(c->modeLine, c->opt.modeSocket, error);
}

bool SetUpLink(Chip* c, std::string* error) {
  if (c->opt.linkPath.empty()) return true;
  struct stat st;
  if (lstat(c->opt.linkPath.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      *error = c->opt.linkPath + " exists and is not a symbolic link";
      return false;
    }
    unlink(c->opt.linkPath.c_str());
  }
  if (symlink(c->line.slavePath.c_str(), c->opt.linkPath.c_str()) != 0) {
    *error = "cannot create the link " + c->opt.linkPath + ": " + strerror(errno);
    return false;
  }
  return true;
}

// The link path is a symlink to this chip's pty: not one that an earlier
// chip left there, nor one that a later chip put in its place.
bool OwnsLink(const Chip* c) {
  if (c->opt.linkPath.empty() || c->line.slavePath.empty()) return false;
  char target[256];
  ssize_t n = readlink(c->opt.linkPath.c_str(), target, sizeof target - 1);
  if (n < 0) return false;
  target[n] = 0;
  return c->line.slavePath == target;
}

void SaveFlash(Chip* c) {
  if (c->opt.flashFile.empty() || c->buses[0].kind != NorFlash::BusKind::Flash) return;
  std::vector<uint8_t> content = NorFlash::BusContent(c->buses[0]);
  std::string temp = c->opt.flashFile + ".tmp";
  FILE* f = fopen(temp.c_str(), "wb");
  if (!f) return;
  bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
  ok = fclose(f) == 0 && ok;
  if (ok)
    rename(temp.c_str(), c->opt.flashFile.c_str());
  else
    unlink(temp.c_str());
}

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

std::string FormatGuard(const GuardReport& g) {
  char buf[256];
  snprintf(buf, sizeof buf, "guard: %s at pc 0x%08X, address 0x%08X", g.what.c_str(), g.pc, g.address);
  return buf;
}

ChipPtr Create(const Options& options, std::string* error) {
  ChipPtr chip(new Chip);
  Chip* c = chip.get();
  c->opt = options;
  c->line.faults = {options.faults.dropToChip,      options.faults.dropFromChip, options.faults.corruptToChip,
                    options.faults.corruptFromChip, options.faults.silentAfter,  options.faults.powerLossAfter};
  c->ram = static_cast<uint8_t*>(aligned_alloc(4096, RAM_SIZE));
  c->rom = static_cast<uint8_t*>(aligned_alloc(4096, ROM_SIZE));
  memset(c->ram, 0, RAM_SIZE);
  c->filled.assign(RAM_SIZE, 0);
  CycleModel::CacheInit(c->cycles, RAM_SIZE);
  c->searched.assign(RAM_SIZE, 0);
  int width = options.part == "none" ? 0 : options.busWidth;
  bool ok = ChipRegs::Init(c->regs, options.chipId, options.refClockHz, options.config, options.clockCode,
                           options.variant, options.bootRomWord, width, error) &&
            SetUpFlash(c, error) && SetUpCpu(c, error) && SimLine::Open(c->line, error) &&
            ProtocolTrace::Open(c->trace, options.traceFile, error) && pipe2(c->wake, O_NONBLOCK) == 0 &&
            SetUpLink(c, error) && SetUpPowerLoss(c, error) && SetUpModeLine(c, error);
  if (!ok) return nullptr;
  SetUpRom(c);
  EnterBootRom(c);
  if (!options.startInUpdateMode) c->stage = STAGE_NORMAL;
  return chip;
}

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

void ChipDeleter::operator()(Chip* c) const {
  Stop(c);
  if (OwnsLink(c)) unlink(c->opt.linkPath.c_str());
  if (c->uc) uc_close(c->uc);
  for (NorFlash::Bus& b : c->buses) NorFlash::BusFree(b);
  SimLine::Close(c->line);
  ProtocolTrace::Close(c->trace);
  ModeLine::Close(c->modeLine);
  for (int fd : c->wake)
    if (fd >= 0) close(fd);
  free(c->ram);
  free(c->rom);
  delete c;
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

std::string TimeByPhase(const Chip* c) {
  HostLock l(c);
  std::string out;
  for (int p = 0; p < PHASE_COUNT; p++) {
    char buf[64];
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
  return c->lastCut;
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

bool InNormalRunning(const Chip* c) {
  HostLock l(c);
  return c->stage == STAGE_NORMAL;
}

bool InBootRom(const Chip* c) {
  HostLock l(c);
  return c->stage == STAGE_BOOT_ROM;
}

LineState WaitQuiet(const Chip* c, uint64_t hostBytes, uint64_t limitNs) {
  std::unique_lock<std::mutex> lock(c->publishMu);
  const Chip::Published& p = c->pub;
  uint64_t deadline = p.nowPs + limitNs * PS_PER_NS;
  auto quiet = [&] { return p.halted || (p.idle && p.toChipCount == hostBytes); };
  c->published.wait(lock, [&] { return quiet() || p.nowPs >= deadline || c->stopRequested; });
  return {quiet(), p.toHostCount};
}

bool Halted(const Chip* c) {
  HostLock l(c);
  return c->stage == STAGE_HALTED;
}

}  // namespace ChipSim
