// Cycle charging: each basic block the CPU starts is charged its ARM7TDMI
// clocks, and CPU writes to RAM drop the cached costs of code they reach.
#include "sim/chip_state.h"

namespace ChipSim {

namespace {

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

}  // namespace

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

}  // namespace ChipSim
