// The chip's memory map: RAM, boot ROM, the register blocks and the
// chip-select windows mapped into the CPU core, and the callbacks that serve
// register and flash accesses.
#include "sim/chip_state.h"

namespace ChipSim {

using ProgramGuard::Halt;

namespace {

void RecordWrite(Chip* c, uint32_t address, unsigned size, uint32_t value) {
  if (c->writes.size() < REGISTER_WRITE_LIMIT)
    c->writes.push_back({address, value, uint8_t(size), c->nowPs / PS_PER_NS});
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
  if (address == ChipRegs::WATCHDOG_ENABLE) {
    uint64_t ticks = c->regs.watchdogTicks;
    c->watchdogPs = ticks ? c->nowPs + ticks * SimLine::PS_PER_S / ChipRegs::WATCHDOG_TICK_HZ : 0;
  }
}

// A chip-select access takes its window's wait states on every bus cycle
// (two for a word on a 16-bit bus); the instruction's own cycle table
// already counts one clock for it.
CHIP_SIM_HOT void ChargeWaitStates(Chip* c, const NorFlash::Bus& bus, unsigned size) {
  uint64_t busCycles = size == 4 && bus.width == 16 ? 2 : 1;
  AdvanceTo(c, c->nowPs + (busCycles * (1 + c->opt.csWaitStates) - 1) * c->psPerCycle);
}

// The bus offset that a window offset reaches: the bus repeats through its
// window.
CHIP_SIM_HOT uint32_t BusOffset(const Mapping& r, uint64_t offset) {
  if (r.busMask) return uint32_t(offset) & r.busMask;
  return r.busSize ? uint32_t(offset % r.busSize) : uint32_t(offset);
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
  uint32_t at = BusOffset(*r, offset);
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
  uint32_t at = BusOffset(*r, offset);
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
  uint32_t busSize = cs >= 0 ? NorFlash::BusSize(c->buses[cs]) : 0;
  bool powerOfTwo = busSize != 0 && (busSize & (busSize - 1)) == 0;
  r = {c, base, cs, busSize, powerOfTwo ? busSize - 1 : 0};
  if (cs >= 0) return uc_mmio_map(c->uc, base, size, OnChipSelectRead, &r, OnChipSelectWrite, &r) == UC_ERR_OK;
  return uc_mmio_map(c->uc, base, size, OnRegisterRead, &r, OnRegisterWrite, &r) == UC_ERR_OK;
}

}  // namespace

bool SetUpCpu(Chip* c, std::string* error) {
  if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &c->uc) != UC_ERR_OK ||
      uc_ctl_set_cpu_model(c->uc, UC_CPU_ARM_TI925T) != UC_ERR_OK) {
    *error = "cannot start the CPU core";
    return false;
  }
  bool ok = uc_mem_map_ptr(c->uc, 0, RAM_SIZE, UC_PROT_ALL, c->ram) == UC_ERR_OK &&
            uc_mem_map_ptr(c->uc, ROM_BASE, ROM_SIZE, UC_PROT_READ | UC_PROT_EXEC, c->rom) == UC_ERR_OK;
  const uint32_t blocks[] = {ChipRegs::SYS_BASE, ChipRegs::SSP_BASE,     SimLine::UART_BASE,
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

}  // namespace ChipSim
