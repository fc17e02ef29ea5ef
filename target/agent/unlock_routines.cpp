// The unlock-cycle command set's program and erase routines, one block per
// bus width. Completion is polled on DQ7; DQ5 (exceeded timing) ends a poll
// with failure when the part has it. On two chips, a chip that shows DQ5
// while its own DQ7 is still wrong ends the poll once a re-read confirms
// it, so one failed chip cannot leave the poll waiting on the other. A
// word still not done after FlashState's program poll count has failed:
// parts without DQ5 never report a word that cannot program.
#include "target/agent/flash_bus.h"

namespace {

constexpr uint16_t UNLOCK_1 = 0xAAAA;
constexpr uint16_t UNLOCK_2 = 0x5555;
constexpr uint16_t PROGRAM = 0xA0A0;
constexpr uint16_t ERASE_SETUP = 0x8080;
constexpr uint16_t ERASE_SECTOR = 0x3030;
constexpr uint16_t RESET = 0xF0F0;
constexpr uint16_t SUSPEND = 0x00B0;
constexpr uint16_t RESUME = 0x0030;
constexpr uint16_t DQ7 = 0x80;
constexpr uint16_t DQ5 = 0x20;
constexpr uint16_t DQ2 = 0x04;
constexpr uint32_t DQ5_TO_DQ7 = 2;  // bit distance from DQ5 up to DQ7

enum Poll { POLL_BUSY, POLL_DONE, POLL_FAILED };

template <class B>
RAM_INLINE void UnlockCycles(uint32_t base) {
  FlashWord<B>(base + B::COMMAND_ADDRESS) = B::Both(UNLOCK_1);
  FlashWord<B>(base + B::UNLOCK_ADDRESS) = B::Both(UNLOCK_2);
}

template <class B>
RAM_INLINE void Command(uint32_t base, uint16_t command) {
  UnlockCycles<B>(base);
  FlashWord<B>(base + B::COMMAND_ADDRESS) = B::Both(command);
}

// One poll of the word at address that should end up as expected in DQ7.
template <class B>
RAM_INLINE Poll PollOnce(uint32_t address, typename B::Word expected) {
  typedef typename B::Word Word;
  constexpr Word dq7 = B::Both(DQ7), dq5 = B::Both(DQ5);
  Word y = FlashWord<B>(address);
  Word wrong = (y ^ expected) & dq7;
  if (wrong == 0) return POLL_DONE;
  if (!FlashState.dq5Check) return POLL_BUSY;
  Word timedOut = wrong & Word((y & dq5) << DQ5_TO_DQ7);
  if (timedOut == 0) return POLL_BUSY;
  y = FlashWord<B>(address);
  wrong = (y ^ expected) & dq7;
  if (wrong == 0) return POLL_DONE;
  return (wrong & timedOut) ? POLL_FAILED : POLL_BUSY;
}

template <class B>
RAM_INLINE uint32_t Program(uint32_t offset, const uint8_t* source, uint32_t count) {
  typedef typename B::Word Word;
  uint32_t base = FlashState.flashBase;
  const Word* words = reinterpret_cast<const Word*>(source);
  for (uint32_t i = 0; i < count / sizeof(Word); ++i) {
    uint32_t x = base + offset + i * sizeof(Word);
    Word d = words[i];
    Command<B>(base, PROGRAM);
    FlashWord<B>(x) = d;
    PollLine();
    uint32_t polls = FlashState.programPolls;
    Poll result;
    do {
      result = PollOnce<B>(x, d);
    } while (result == POLL_BUSY && --polls != 0);
    Command<B>(base, RESET);
    if (result != POLL_DONE) return 0;
  }
  return 1;
}

// Suspends the running erase to let the chosen pending interrupts in.
// POLL_DONE when the erase turned out to be finished, else POLL_BUSY.
template <class B>
RAM_INLINE Poll ServeSuspended(uint32_t address) {
  typedef typename B::Word Word;
  uint32_t u = InterruptsToOpen();
  if (u == 0) return POLL_BUSY;
  FlashWord<B>(address) = B::Both(SUSPEND);
  FlashState.delay(FlashState.suspendDelay);
  Word y1 = FlashWord<B>(address);
  Word y2 = FlashWord<B>(address);
  while (!AllSet<B>(y2, B::Both(DQ7))) {
    y1 = y2;
    y2 = FlashWord<B>(address);
  }
  if (((y1 ^ y2) & B::Both(DQ2)) == 0) return POLL_DONE;
  ServeInterrupts(u);
  FlashWord<B>(address) = B::Both(RESUME);
  return POLL_BUSY;
}

template <class B>
RAM_INLINE uint32_t Erase(uint32_t offset) {
  uint32_t base = FlashState.flashBase;
  uint32_t x = base + offset;
  Command<B>(base, ERASE_SETUP);
  UnlockCycles<B>(base);
  FlashWord<B>(x) = B::Both(ERASE_SECTOR);
  Poll result;
  for (;;) {
    result = PollOnce<B>(x, B::Both(0xFFFF));
    if (result != POLL_BUSY) break;
    if (FlashState.suspendMask == 0) continue;
    result = ServeSuspended<B>(x);
    if (result != POLL_BUSY) break;
  }
  Command<B>(base, RESET);
  return result == POLL_DONE;
}

}  // namespace

extern "C" RAM_BLOCK("unlock16") uint32_t UnlockProgram16(uint32_t offset, const uint8_t* source, uint32_t count) {
  return Program<Bus16>(offset, source, count);
}
extern "C" RAM_BLOCK("unlock16") uint32_t UnlockErase16(uint32_t offset) {
  return Erase<Bus16>(offset);
}
extern "C" RAM_BLOCK("unlock32") uint32_t UnlockProgram32(uint32_t offset, const uint8_t* source, uint32_t count) {
  return Program<Bus32>(offset, source, count);
}
extern "C" RAM_BLOCK("unlock32") uint32_t UnlockErase32(uint32_t offset) {
  return Erase<Bus32>(offset);
}
