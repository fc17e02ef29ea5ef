#pragma once
// The routine blocks that run from the RAM code area. Each block is one
// linker section with start and end symbols; identification copies a block
// into the area and points the routine entries of FlashState at the copy.
// Block code is position independent: its constants sit in its own literal
// pool, it reaches FlashState at its fixed address and calls other
// routines only through FlashState's entries. Everything a routine uses
// besides that is inlined into it.
#include "target/agent/flash_state.h"
#include "target/common/regs.h"

#define RAM_BLOCK(block) __attribute__((section(".ramcode." block), noinline, used))
#define RAM_INLINE       __attribute__((always_inline)) inline

// Moves the bytes that have arrived on the line into FlashState's ring, so
// that the host may send its next request while the agent works. A full
// ring drops a byte: the frame it belongs to then fails its checksum. The
// UART holds 16 bytes: work between two polls must stay well within 16
// byte times at the fastest line speed.
RAM_INLINE void PollLine() {
  while (Regs::Reg16(Regs::UART_STATUS) & Regs::UART_STATUS_RX_READY) {
    uint8_t b = uint8_t(Regs::Reg16(Regs::UART_RXDATA));
    uint32_t head = FlashState.lineHead;
    if (head - FlashState.lineTail == LINE_RING_SIZE) continue;
    FlashState.lineRing[head % LINE_RING_SIZE] = b;
    FlashState.lineHead = head + 1;
  }
}

// One routine block as the linker placed it in the image.
struct RamBlock {
  const uint8_t* start;
  const uint8_t* end;
};

extern "C" {
extern const uint8_t __ramcode_common_start[], __ramcode_common_end[];
extern const uint8_t __ramcode_idread16_start[], __ramcode_idread16_end[];
extern const uint8_t __ramcode_idread32_start[], __ramcode_idread32_end[];
extern const uint8_t __ramcode_unlock16_start[], __ramcode_unlock16_end[];
extern const uint8_t __ramcode_unlock32_start[], __ramcode_unlock32_end[];
extern const uint8_t __ramcode_status16_start[], __ramcode_status16_end[];
extern const uint8_t __ramcode_status32_start[], __ramcode_status32_end[];

// Common block.
void RamZeroFill(uint32_t address, uint32_t length);
uint32_t RamStatusRead();
void RamStatusWrite(uint32_t status);
void RamDelay(uint32_t n);
uint32_t RamFiqPending16();
uint32_t RamIrqPending16();
uint32_t RamFiqPending32();
uint32_t RamIrqPending32();
uint32_t RamFiqPendingAlt();
uint32_t RamIrqPendingAlt();

// Identification blocks, one per bus width.
void RamIdRead16(uint32_t* maker, uint32_t* device);
void RamIdRead32(uint32_t* maker, uint32_t* device);

// Algorithm blocks: unlock-cycle and status-register sets per bus width.
uint32_t UnlockProgram16(uint32_t offset, const uint8_t* source, uint32_t count);
uint32_t UnlockErase16(uint32_t offset);
uint32_t UnlockProgram32(uint32_t offset, const uint8_t* source, uint32_t count);
uint32_t UnlockErase32(uint32_t offset);
void UnlockWordsBegin16();
void UnlockWordStart16(uint32_t address, uint32_t value);
uint32_t UnlockWordPoll16(uint32_t address, uint32_t value);
void UnlockWordsEnd16(uint32_t reset);
void UnlockWordsBegin32();
void UnlockWordStart32(uint32_t address, uint32_t value);
uint32_t UnlockWordPoll32(uint32_t address, uint32_t value);
void UnlockWordsEnd32(uint32_t reset);
uint32_t StatusProgram16(uint32_t offset, const uint8_t* source, uint32_t count);
uint32_t StatusErase16(uint32_t offset);
uint32_t StatusLockStatus16(uint32_t offset, uint16_t* locks);
uint32_t StatusLockSet16(uint32_t offset, const uint16_t* locks);
uint32_t StatusProgram32(uint32_t offset, const uint8_t* source, uint32_t count);
uint32_t StatusErase32(uint32_t offset);
uint32_t StatusLockStatus32(uint32_t offset, uint16_t* locks);
uint32_t StatusLockSet32(uint32_t offset, const uint16_t* locks);
}
