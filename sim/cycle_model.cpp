// ARM7TDMI instruction timings, from the core's published cycle table:
//   data processing            1S (+1I with a register-specified shift,
//                              +1S+1N when it writes the PC)
//   MUL / MLA                  1S+mI / 1S+(m+1)I
//   MULL / MLAL                1S+(m+1)I / 1S+(m+2)I
//   LDR (any size)             1S+1N+1I (+1S+1N when it loads the PC)
//   STR (any size)             2N
//   LDM of n registers         nS+1N+1I (+1S+1N when the PC is among them)
//   STM of n registers         (n-1)S+2N
//   SWP                        1S+2N+1I
//   B, BL, BX, SWI             2S+1N
//   undefined, coprocessor     2S+1N+1I (the chip has no coprocessor)
//   MRS, MSR                   1S
//   a condition that fails     1S
#include "sim/cycle_model.h"

#include <algorithm>

namespace CycleModel {
namespace {

constexpr uint32_t MULTIPLY_SLOWEST = 4;  // m for an unknown multiplier operand
constexpr uint32_t CACHE_LINE_SHIFT = 6;  // 64-byte lines of RAM for invalidation
constexpr uint32_t ARM_ALWAYS = 0xE;
constexpr uint32_t PC = 15;

Cycles Make(uint32_t s, uint32_t n, uint32_t i) {
  Cycles c;
  c.s = s;
  c.n = n;
  c.i = i;
  return c;
}

const Cycles BRANCH = Make(2, 1, 0);
const Cycles UNDEFINED = Make(2, 1, 1);
const Cycles ONE_S = Make(1, 0, 0);
const Cycles STORE = Make(0, 2, 0);

Cycles Load(bool loadsPc) {
  return loadsPc ? Make(2, 2, 1) : Make(1, 1, 1);
}

// n registers; a block transfer of none is charged as one.
Cycles LoadMultiple(uint32_t n, bool loadsPc) {
  n = std::max<uint32_t>(n, 1);
  return loadsPc ? Make(n + 1, 2, 1) : Make(n, 1, 1);
}

Cycles StoreMultiple(uint32_t n) {
  return Make(std::max<uint32_t>(n, 1) - 1, 2, 0);
}

uint32_t Bits(uint32_t v, int hi, int lo) {
  return (v >> lo) & ((1u << (hi - lo + 1)) - 1);
}
bool Bit(uint32_t v, int b) {
  return (v >> b) & 1;
}
uint32_t Count(uint32_t v) {
  return uint32_t(__builtin_popcount(v));
}

Cycles ArmDataProcessing(uint32_t w) {
  uint32_t opcode = Bits(w, 24, 21);
  bool test = opcode >= 8 && opcode <= 11;  // TST, TEQ, CMP, CMN: no result
  if (test && !Bit(w, 20)) return ONE_S;    // MRS, MSR
  Cycles c = ONE_S;
  if (!Bit(w, 25) && Bit(w, 4)) c.i += 1;  // shift by a register
  if (!test && Bits(w, 15, 12) == PC) {
    c.s += 1;
    c.n += 1;
  }
  return c;
}

// Multiplies, SWP and the halfword and signed transfers: the space of data
// processing encodings with bits 7 and 4 set.
Cycles ArmExtension(uint32_t w) {
  if (Bits(w, 27, 22) == 0 && Bits(w, 7, 4) == 0x9)
    return Make(1, 0, MULTIPLY_SLOWEST + (Bit(w, 21) ? 1 : 0));  // MUL, MLA
  if (Bits(w, 27, 23) == 1 && Bits(w, 7, 4) == 0x9)
    return Make(1, 0, MULTIPLY_SLOWEST + 1 + (Bit(w, 21) ? 1 : 0));                                  // MULL, MLAL
  if (Bits(w, 27, 23) == 2 && Bits(w, 21, 20) == 0 && Bits(w, 11, 4) == 0x09) return Make(1, 2, 1);  // SWP
  if (Bits(w, 6, 5) == 0) return UNDEFINED;
  return Bit(w, 20) ? Load(Bits(w, 15, 12) == PC) : STORE;  // LDRH, STRH, LDRSB, LDRSH
}

// Whether an ARM instruction may write the PC (so ends its block by it).
bool ArmWritesPc(uint32_t w) {
  uint32_t kind = Bits(w, 27, 25);
  if (kind == 5 || Bits(w, 27, 24) == 0xF) return true;                    // B, BL, SWI
  if ((w & 0x0FFFFFF0) == 0x012FFF10) return true;                         // BX
  if (kind == 4) return Bit(w, 20) && Bit(w, 15);                          // LDM with the PC
  if (kind == 2 || kind == 3) return Bit(w, 20) && Bits(w, 15, 12) == PC;  // LDR PC
  if (kind <= 1) {
    uint32_t opcode = Bits(w, 24, 21);
    return Bits(w, 15, 12) == PC && !(opcode >= 8 && opcode <= 11);
  }
  return false;
}

// Thumb formats 7 and 8: load or store with a register offset.
bool ThumbRegisterOffsetLoads(uint16_t h) {
  if (!Bit(h, 9)) return Bit(h, 11);  // STR, STRB / LDR, LDRB
  return Bits(h, 11, 10) != 0;        // STRH / LDSB, LDRH, LDSH
}

}  // namespace

Cycles Arm(uint32_t w) {
  if (Bits(w, 31, 28) == 0xF) return UNDEFINED;       // no unconditional space on ARMv4
  if ((w & 0x0FFFFFF0) == 0x012FFF10) return BRANCH;  // BX
  switch (Bits(w, 27, 25)) {
    case 0:
      if (Bit(w, 7) && Bit(w, 4)) return ArmExtension(w);
      return ArmDataProcessing(w);
    case 1:
      return ArmDataProcessing(w);
    case 2:
      return Bit(w, 20) ? Load(Bits(w, 15, 12) == PC) : STORE;
    case 3:
      if (Bit(w, 4)) return UNDEFINED;
      return Bit(w, 20) ? Load(Bits(w, 15, 12) == PC) : STORE;
    case 4:
      if (Bit(w, 20)) return LoadMultiple(Count(Bits(w, 15, 0)), Bit(w, 15));
      return StoreMultiple(Count(Bits(w, 15, 0)));
    case 5:
      return BRANCH;
    case 6:
      return UNDEFINED;
    default:
      return Bit(w, 24) ? BRANCH : UNDEFINED;  // SWI / coprocessor
  }
}

Cycles Thumb(uint16_t h) {
  uint32_t top5 = Bits(h, 15, 11);
  if (top5 <= 0x07) return ONE_S;  // shifts, add, sub, immediates
  if (Bits(h, 15, 10) == 0x10) {   // ALU operations
    uint32_t op = Bits(h, 9, 6);
    if (op == 0xD) return Make(1, 0, MULTIPLY_SLOWEST);                  // MUL
    if (op == 2 || op == 3 || op == 4 || op == 7) return Make(1, 0, 1);  // shift by a register
    return ONE_S;
  }
  if (Bits(h, 15, 10) == 0x11) {  // high registers, BX
    uint32_t op = Bits(h, 9, 8);
    uint32_t rd = Bits(h, 2, 0) | (Bit(h, 7) << 3);
    if (op == 3 || (op != 1 && rd == PC)) return BRANCH;
    return ONE_S;
  }
  if (top5 == 0x09) return Load(false);  // LDR PC-relative
  if (Bits(h, 15, 12) == 0x5) return ThumbRegisterOffsetLoads(h) ? Load(false) : STORE;
  if (Bits(h, 15, 13) == 0x3 || Bits(h, 15, 12) == 0x8 || Bits(h, 15, 12) == 0x9)
    return Bit(h, 11) ? Load(false) : STORE;                           // immediate and SP offsets
  if (Bits(h, 15, 12) == 0xA || Bits(h, 15, 8) == 0xB0) return ONE_S;  // ADD to PC or SP
  if (Bits(h, 15, 12) == 0xB && Bits(h, 10, 9) == 2) {                 // PUSH, POP
    uint32_t n = Count(Bits(h, 7, 0)) + (Bit(h, 8) ? 1 : 0);
    return Bit(h, 11) ? LoadMultiple(n, Bit(h, 8)) : StoreMultiple(n);
  }
  if (Bits(h, 15, 12) == 0xC) {  // LDMIA, STMIA
    uint32_t n = Count(Bits(h, 7, 0));
    return Bit(h, 11) ? LoadMultiple(n, false) : StoreMultiple(n);
  }
  if (Bits(h, 15, 12) == 0xD) return Bits(h, 11, 8) == 0xE ? UNDEFINED : BRANCH;  // B<cond>, SWI
  if (top5 == 0x1C || top5 == 0x1F) return BRANCH;                                // B, BL second half
  if (top5 == 0x1E) return ONE_S;                                                 // BL first half
  return UNDEFINED;
}

BlockCost Block(const uint8_t* code, uint32_t size, bool thumb) {
  BlockCost cost;
  uint32_t step = thumb ? 2 : 4;
  for (uint32_t at = 0; at + step <= size; at += step) {
    uint32_t w = code[at] | (code[at + 1] << 8);
    if (!thumb) w |= (uint32_t(code[at + 2]) << 16) | (uint32_t(code[at + 3]) << 24);
    uint32_t clocks = thumb ? Thumb(uint16_t(w)).Clocks() : Arm(w).Clocks();
    bool last = at + 2 * step > size;
    bool conditionalPcWrite =
        thumb ? Bits(w, 15, 12) == 0xD && Bits(w, 11, 9) != 7 : Bits(w, 31, 28) != ARM_ALWAYS && ArmWritesPc(w);
    if (last && conditionalPcWrite) {
      cost.clocks += ONE_S.Clocks();
      cost.takenExtra = clocks - ONE_S.Clocks();
      cost.conditionalExit = true;
    } else {
      cost.clocks += clocks;
    }
  }
  return cost;
}

void CacheInit(Cache& cache, uint32_t ramSize) {
  cache.ramSize = ramSize;
  cache.entries.assign(ramSize / 2, Cache::Entry());
  cache.lineWritten.assign((ramSize >> CACHE_LINE_SHIFT) + 1, 0);
  cache.lineHoldsCode.assign(cache.lineWritten.size(), 0);
  cache.clock = 1;
}

void CacheClear(Cache& cache) {
  CacheInit(cache, cache.ramSize);
}

// Runs for every block the CPU starts and every RAM write it makes: plain
// pointers, no container calls, so that unoptimised builds stay quick too.
const BlockCost& CacheLookup(Cache& cache, const uint8_t* ram, uint32_t address, uint32_t size, bool thumb) {
  Cache::Entry& e = cache.entries.data()[address / 2];
  uint32_t key = address | (thumb ? 1 : 0) | 0x80000000u;
  uint32_t first = address >> CACHE_LINE_SHIFT, last = (address + size - 1) >> CACHE_LINE_SHIFT;
  const uint32_t* written = cache.lineWritten.data();
  bool valid = e.key == key && e.size == size;
  for (uint32_t line = first; valid && line <= last; line++) valid = written[line] < e.stamp;
  if (valid) return e.cost;
  e.key = key;
  e.size = size;
  e.stamp = ++cache.clock;
  e.cost = Block(ram + address, size, thumb);
  for (uint32_t line = first; line <= last; line++) cache.lineHoldsCode[line] = 1;
  return e.cost;
}

void CacheNoteWrite(Cache& cache, uint32_t address, uint32_t size) {
  uint32_t first = address >> CACHE_LINE_SHIFT, last = (address + size - 1) >> CACHE_LINE_SHIFT;
  uint8_t* holdsCode = cache.lineHoldsCode.data();
  uint32_t lines = cache.ramSize >> CACHE_LINE_SHIFT;
  for (uint32_t line = first; line <= last && line < lines; line++) {
    if (!holdsCode[line]) continue;
    holdsCode[line] = 0;
    cache.lineWritten.data()[line] = ++cache.clock;
  }
}

}  // namespace CycleModel
