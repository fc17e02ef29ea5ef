#pragma once
// What the flash routines need to know about the data bus: one 16-bit chip,
// or two side by side on a 32-bit bus, where every command is the 16-bit
// command repeated in both halves and a status bit counts as set only when
// both halves show it. Inlined into the RAM routine blocks.
#include "target/agent/ram_code.h"

struct Bus16 {
  typedef uint16_t Word;
  static constexpr uint32_t COMMAND_ADDRESS = 0xAAAA;  // word address 0x5555
  static constexpr uint32_t UNLOCK_ADDRESS = 0x5554;   // word address 0x2AAA
  static constexpr uint32_t LOCK_CONFIG = 4;           // word 2 of a block
  static constexpr Word PATTERN_A = 0x1234;
  static constexpr Word PATTERN_B = 0xEDCB;
  static constexpr bool TWO_CHIPS = false;
  static constexpr Word Both(uint16_t v) { return v; }
};

struct Bus32 {
  typedef uint32_t Word;
  static constexpr uint32_t COMMAND_ADDRESS = 0x15554;
  static constexpr uint32_t UNLOCK_ADDRESS = 0xAAA8;
  static constexpr uint32_t LOCK_CONFIG = 8;
  static constexpr Word PATTERN_A = 0x12345678;
  static constexpr Word PATTERN_B = 0xEDCBA987;
  static constexpr bool TWO_CHIPS = true;
  static constexpr Word Both(uint16_t v) { return uint32_t(v) << 16 | v; }
};

template <class B>
RAM_INLINE volatile typename B::Word& FlashWord(uint32_t address) {
  return *reinterpret_cast<volatile typename B::Word*>(address);
}

// True when every chip shows all of the bits (one bit per chip in mask).
template <class B>
RAM_INLINE bool AllSet(typename B::Word value, typename B::Word mask) {
  return (value & mask) == mask;
}

// The interrupt bits to open for a suspended erase: those of the suspend
// mask whose pending check reports something, 0 when none.
RAM_INLINE uint32_t InterruptsToOpen() {
  constexpr uint32_t FIQ_BIT = 0x40, IRQ_BIT = 0x80;
  uint32_t mask = FlashState.suspendMask;
  if (mask == 1) return FlashState.fiqPending() ? FIQ_BIT : 0;
  if (mask == 2) return FlashState.irqPending() ? IRQ_BIT : 0;
  return (FlashState.fiqPending() || FlashState.irqPending()) ? FIQ_BIT | IRQ_BIT : 0;
}

// Lets the pending interrupts in u be taken between two writes of the
// processor status register.
RAM_INLINE void ServeInterrupts(uint32_t u) {
  uint32_t s = FlashState.statusRead();
  FlashState.statusWrite(s & ~u);
  FlashState.statusWrite(s);
}
