// Program tracking and the guards of the emulated chip: which RAM bytes
// hold the running program's code (the boot upload, its moved copy, or the
// program the loader was asked to run), and the stops for a write into that
// code, a flash command from outside the RAM code, an unmapped access, an
// invalid instruction or an exception.
#include <algorithm>
#include <cstring>

#include "protocol/protocol.h"
#include "sim/chip_state.h"

namespace ChipSim::ProgramGuard {
namespace {

// The boot uploaded program has copied itself elsewhere in RAM and jumped
// there: that copy is now its code.
void FindMovedCopy(Chip* c, uint32_t pc) {
  uint32_t length = uint32_t(c->image.size());
  for (uint32_t off = 0; off < length && off <= pc; off += 2) {
    uint32_t start = pc - off;
    if (start + length > RAM_SIZE || memcmp(c->ram + start, c->image.data(), length) != 0) continue;
    c->progLo = start;
    c->progHi = start + length;
    c->moved = true;
    return;
  }
}

}  // namespace

void Halt(Chip* c, uint32_t pc, uint32_t address, const std::string& what) {
  if (!c->guard.hit) {
    c->guard.hit = true;
    c->guard.pc = pc;
    c->guard.address = address;
    c->guard.what = what;
    ProtocolTrace::Note(c->trace, c->nowPs, FormatGuard(c->guard));
  }
  c->stage = STAGE_HALTED;
  uc_emu_stop(c->uc);
}

// Host bytes seen on the line: the trace decodes them, and the chip learns
// which program the host is loading and when it asks to run it.
void NoteHostFrame(Chip* c, const ProtocolTrace::Frame& f) {
  // Only the loader serves block writes and run requests: once the program
  // it started runs, the same tags are that program's own (the agent ignores
  // them) and say nothing about what is code.
  if (c->phase != PHASE_LOADER) return;
  if (!f.complete || !f.checksumGood || f.payload.empty()) return;
  const std::vector<uint8_t>& p = f.payload;
  if (p[0] == CMD_WRITE_BLOCK && p.size() >= WRITE_BLOCK_FIELD) {
    uint32_t address = (uint32_t(p[1]) << 24) | (p[2] << 16) | (p[3] << 8) | p[4];
    uint32_t end = address + uint32_t(p.size() - WRITE_BLOCK_FIELD);
    // A program is uploaded as a run of blocks, each within or right behind
    // the ones before; a block elsewhere starts a new run, so blocks the
    // host wrote earlier (data, a program it gave up on) are not taken for
    // code of the program it runs.
    bool continues = c->blocksHi != c->blocksLo && address >= c->blocksLo && address <= c->blocksHi;
    if (!continues) c->blocksLo = c->blocksHi = address;
    c->blocksHi = std::max(c->blocksHi, end);
  }
  if (p[0] == CMD_RUN) c->runRequested = true;
}

void ResetProgram(Chip* c) {
  c->progLo = c->progHi = 0;
  c->image.clear();
  c->moved = false;
  c->runRequested = false;
  c->blocksLo = c->blocksHi = 0;
  std::fill(c->filled.begin(), c->filled.end(), 0);
  std::fill(c->searched.begin(), c->searched.end(), 0);
}

void TrackUpload(Chip* c, const std::vector<uint8_t>& image) {
  ResetProgram(c);
  c->image = image;
  c->progHi = uint32_t(image.size());
}

// A basic block outside the running program's code: the boot ROM, the
// program that the host asked to run, or the boot upload's moved copy.
void BlockOutsideProgram(Chip* c, uint32_t address) {
  if (address >= ROM_BASE && address < ROM_BASE + ROM_SIZE) {
    ProtocolTrace::Note(c->trace, c->nowPs, "jump to the boot ROM");
    EnterBootRom(c);
    uc_emu_stop(c->uc);
    return;
  }
  if (c->phase == PHASE_LOADER && c->runRequested && address >= c->blocksLo && address < c->blocksHi) {
    c->progLo = c->blocksLo;
    c->progHi = c->blocksHi;
    c->runRequested = false;
    c->phase = PHASE_AGENT;
    return;
  }
  if (c->phase == PHASE_LOADER && !c->moved && address < RAM_SIZE && c->filled[address] && !c->searched[address]) {
    c->searched[address] = 1;
    FindMovedCopy(c, address);
  }
}

bool FromRamCode(const Chip* c, uint32_t pc) {
  return pc < RAM_SIZE && c->filled[pc] && (pc < c->progLo || pc >= c->progHi);
}

void OnRamWrite(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
  Chip* c = static_cast<Chip*>(user);
  uint32_t a = uint32_t(address), end = std::min<uint32_t>(a + uint32_t(size), RAM_SIZE);
  if (a < c->progHi && end > c->progLo) return Halt(c, c->blockPc, a, "write into running code");
  memset(&c->filled[a], 1, end - a);
  memset(&c->searched[a], 0, end - a);
}

bool OnBadAccess(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* user) {
  Chip* c = static_cast<Chip*>(user);
  const char* what = "unmapped access";
  switch (type) {
    case UC_MEM_READ_UNMAPPED:
      what = "unmapped read";
      break;
    case UC_MEM_WRITE_UNMAPPED:
      what = "unmapped write";
      break;
    case UC_MEM_FETCH_UNMAPPED:
      what = "unmapped fetch";
      break;
    case UC_MEM_WRITE_PROT:
      what = "write to read-only memory";
      break;
    case UC_MEM_FETCH_PROT:
      what = "fetch from non-executable memory";
      break;
    default:
      break;
  }
  uint32_t pc = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT ? uint32_t(address) : c->blockPc;
  Halt(c, pc, uint32_t(address), what);
  return false;
}

bool OnInvalidInstruction(uc_engine* uc, void* user) {
  Chip* c = static_cast<Chip*>(user);
  uint32_t pc = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  Halt(c, pc, pc, "invalid instruction");
  return false;
}

void OnException(uc_engine* uc, uint32_t number, void* user) {
  Chip* c = static_cast<Chip*>(user);
  uint32_t pc = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  const char* names[] = {"reset", "undefined instruction", "software interrupt", "prefetch abort", "data abort"};
  std::string what = number < 5 ? names[number] : "exception " + std::to_string(number);
  Halt(c, pc, pc, what);
}

}  // namespace ChipSim::ProgramGuard
