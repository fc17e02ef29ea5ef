// The identification blocks: read the maker and device ids of the flash at
// the flash base, one block per bus width. The chip's answer to the single
// write command is tried first, then the unlock-cycle sequence; a location
// that keeps what is written is memory (ids 0), anything else that answers
// the command with its own echo gives ids 0xFFFF.
#include "target/agent/flash_bus.h"

namespace {

constexpr uint16_t READ_ID = 0x0090;
constexpr uint16_t READ_ARRAY = 0x00FF;
constexpr uint16_t UNLOCK_1 = 0xAAAA;
constexpr uint16_t UNLOCK_2 = 0x5555;
constexpr uint16_t AUTOSELECT = 0x9090;
constexpr uint16_t RESET = 0xF0F0;

template <class B>
RAM_INLINE void UnlockCycleIds(uint32_t p, typename B::Word* m, typename B::Word* v) {
  FlashWord<B>(p + B::COMMAND_ADDRESS) = B::Both(UNLOCK_1);
  FlashWord<B>(p + B::UNLOCK_ADDRESS) = B::Both(UNLOCK_2);
  FlashWord<B>(p + B::COMMAND_ADDRESS) = B::Both(AUTOSELECT);
  *m = FlashWord<B>(p);
  *v = FlashWord<B>(p + sizeof(typename B::Word));
  FlashWord<B>(p + B::COMMAND_ADDRESS) = B::Both(UNLOCK_1);
  FlashWord<B>(p + B::UNLOCK_ADDRESS) = B::Both(UNLOCK_2);
  FlashWord<B>(p + B::COMMAND_ADDRESS) = B::Both(RESET);
}

template <class B>
RAM_INLINE bool EitherHalfIs(typename B::Word value, uint16_t half) {
  if (uint16_t(value) == half) return true;
  return B::TWO_CHIPS && uint16_t(uint32_t(value) >> 16) == half;
}

// Writes two patterns over the first two words. Gives 0 when they behave
// like memory, all ones otherwise; on two chips where one of them kept its
// value, the unlock-cycle ids with that chip's half forced to all ones.
template <class B>
RAM_INLINE void MemoryTest(uint32_t p, typename B::Word* m, typename B::Word* v) {
  typedef typename B::Word Word;
  constexpr uint32_t w = sizeof(Word);
  FlashWord<B>(p) = B::PATTERN_A;
  Word r = FlashWord<B>(p);
  FlashWord<B>(p + w) = B::PATTERN_A;
  FlashWord<B>(p) = B::PATTERN_B;
  Word s = FlashWord<B>(p);
  if constexpr (B::TWO_CHIPS) {
    bool lowKept = uint16_t(r) == uint16_t(s);
    if (lowKept || (r >> 16) == (s >> 16)) {
      UnlockCycleIds<B>(p, m, v);
      Word kept = lowKept ? 0xFFFF0000u : 0x0000FFFFu;
      *m |= kept;
      *v |= kept;
      return;
    }
  }
  bool memory = r == B::PATTERN_A && s == B::PATTERN_B && FlashWord<B>(p + w) == B::PATTERN_A;
  *m = *v = memory ? 0 : Word(~Word(0));
}

template <class B>
RAM_INLINE void ReadIds(uint32_t* maker, uint32_t* device) {
  typedef typename B::Word Word;
  constexpr uint32_t w = sizeof(Word);
  uint32_t p = FlashState.flashBase;
  Word saved0 = FlashWord<B>(p);
  Word saved1 = FlashWord<B>(p + w);
  FlashWord<B>(p) = B::Both(READ_ID);
  Word m = FlashWord<B>(p);
  Word v = FlashWord<B>(p + w);
  FlashWord<B>(p) = B::Both(READ_ARRAY);
  if (m == saved0 && v == saved1) {
    UnlockCycleIds<B>(p, &m, &v);
  } else if (EitherHalfIs<B>(m, READ_ID)) {
    MemoryTest<B>(p, &m, &v);
  }
  *maker = m;
  *device = v;
}

}  // namespace

extern "C" RAM_BLOCK("idread16") void RamIdRead16(uint32_t* maker, uint32_t* device) {
  ReadIds<Bus16>(maker, device);
}

extern "C" RAM_BLOCK("idread32") void RamIdRead32(uint32_t* maker, uint32_t* device) {
  ReadIds<Bus32>(maker, device);
}
