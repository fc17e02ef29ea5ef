// The common routine block: the helpers every flash routine may call, all
// reached through FlashState's entries. Built in ARM state (the processor
// status register is only reachable from ARM code).
#include "target/agent/ram_code.h"
#include "target/common/regs.h"

namespace {
constexpr uint32_t ZERO_FILL_STEP = 512;
constexpr uint32_t PENDING_FIQ16 = 0x800A000C;
constexpr uint32_t PENDING_IRQ16 = 0x800A0010;
constexpr uint32_t PENDING_FIQ32 = 0x800A0014;
constexpr uint32_t PENDING_IRQ32 = 0x800A0018;
constexpr uint32_t PENDING_FIQ_ALT = 0x900A0014;
constexpr uint32_t PENDING_IRQ_ALT = 0x900A0018;
}  // namespace

// Zeroes length bytes from address (length a multiple of 512), eight words
// a store.
extern "C" RAM_BLOCK("common") void RamZeroFill(uint32_t address, uint32_t length) {
  static_assert(ZERO_FILL_STEP % 32 == 0, "the fill stores 32 bytes at a time");
  uint32_t end = address + length;
  if (length == 0) return;
  asm volatile(
      "mov r2, #0\n\tmov r3, #0\n\tmov r4, #0\n\tmov r5, #0\n\t"
      "mov r6, #0\n\tmov r7, #0\n\tmov r8, #0\n\tmov r12, #0\n"
      "1:\tstmia %0!, {r2-r8, r12}\n\t"
      "cmp %0, %1\n\t"
      "blo 1b"
      : "+r"(address)
      : "r"(end)
      : "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r12", "cc", "memory");
}

extern "C" RAM_BLOCK("common") uint32_t RamStatusRead() {
  uint32_t s;
  asm volatile("mrs %0, cpsr" : "=r"(s));
  return s;
}

extern "C" RAM_BLOCK("common") void RamStatusWrite(uint32_t status) {
  asm volatile("msr cpsr_c, %0" : : "r"(status) : "memory");
}

// Busy loop of n / 4 passes.
extern "C" RAM_BLOCK("common") void RamDelay(uint32_t n) {
  for (uint32_t i = n >> 2; i != 0; --i) asm volatile("");
}

extern "C" RAM_BLOCK("common") uint32_t RamFiqPending16() {
  return Regs::Reg16(PENDING_FIQ16);
}
extern "C" RAM_BLOCK("common") uint32_t RamIrqPending16() {
  return Regs::Reg16(PENDING_IRQ16);
}
extern "C" RAM_BLOCK("common") uint32_t RamFiqPending32() {
  return Regs::Reg32(PENDING_FIQ32);
}
extern "C" RAM_BLOCK("common") uint32_t RamIrqPending32() {
  return Regs::Reg32(PENDING_IRQ32);
}
extern "C" RAM_BLOCK("common") uint32_t RamFiqPendingAlt() {
  return Regs::Reg32(PENDING_FIQ_ALT);
}
extern "C" RAM_BLOCK("common") uint32_t RamIrqPendingAlt() {
  return Regs::Reg32(PENDING_IRQ_ALT);
}
