#pragma once
// The chip's processor time: what each ARM or Thumb instruction costs on an
// ARM7TDMI core in sequential (S), non-sequential (N) and internal (I)
// cycles, summed per translated block and cached. On the chip's internal
// RAM each of those cycles is one clock; the chip-select windows add wait
// states per bus access, charged by the emulator where the access happens.
//
// What a block's figure cannot know in advance:
// - whether a conditional instruction inside the block executes: it is
//   charged as executed (1S more or less, or the transfer's extra cycles);
// - the multiplier operand that ends a multiply early: charged as the
//   slowest case (m = 4);
// - whether a conditional branch (or other PC write) that ends the block is
//   taken: its block is charged as not taken (1S) and carries the taken
//   figure apart; the caller adds it when the next block is not the
//   fall-through one.
#include <cstdint>
#include <vector>

namespace CycleModel {

struct Cycles {
  uint32_t s = 0, n = 0, i = 0;
  uint32_t Clocks() const { return s + n + i; }
};

// One instruction, executed, in ARM or Thumb state. A Thumb BL is two
// instructions: its first half costs 1S, its second 2S+1N.
Cycles Arm(uint32_t instruction);
Cycles Thumb(uint16_t instruction);

struct BlockCost {
  uint32_t clocks = 0;      // the block with a conditional last PC write not taken
  uint32_t takenExtra = 0;  // further clocks when that last instruction executes
  bool conditionalExit = false;
};

// The cost of the instructions in code[0, size): 4-byte ARM words or 2-byte
// Thumb halfwords, little-endian.
BlockCost Block(const uint8_t* code, uint32_t size, bool thumb);

// Block costs of code in RAM, by block start, decoded once and kept until a
// write reaches a line that a cached block was decoded from.
struct Cache {
  struct Entry {
    uint32_t key = 0;  // address | 1 in Thumb state; 0: empty
    uint32_t size = 0;
    uint32_t stamp = 0;  // the write clock when the block was decoded
    BlockCost cost;
  };
  std::vector<Entry> entries;          // one per halfword of RAM
  std::vector<uint32_t> lineWritten;   // write clock of each line's last write over code
  std::vector<uint8_t> lineHoldsCode;  // a cached block was decoded from the line
  uint32_t clock = 1;
  uint32_t ramSize = 0;
};

void CacheInit(Cache& cache, uint32_t ramSize);
void CacheClear(Cache& cache);  // RAM changed from outside the CPU
// The block at address (in RAM, address + size <= ramSize) of ram.
const BlockCost& CacheLookup(Cache& cache, const uint8_t* ram, uint32_t address, uint32_t size, bool thumb);
// The CPU wrote [address, address + size) of RAM.
void CacheNoteWrite(Cache& cache, uint32_t address, uint32_t size);

}  // namespace CycleModel
