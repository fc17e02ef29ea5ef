// The unlock-cycle command set's program and erase routines, one block per
// bus width. Completion is polled on DQ7; DQ5 (exceeded timing) ends a poll
// with failure when the part has it. On two chips, a chip that shows DQ5
// while its own DQ7 is still wrong ends the poll once a re-read confirms
// it, so one failed chip cannot leave the poll waiting on the other. A
// word still not done after FlashState's program poll count has failed:
// parts without DQ5 never report a word that cannot program. A word
// program leaves the chips reading array data by itself, so only a failed
// one is followed by a reset; parts with unlock bypass take a run of words
// in it (two bus cycles a word instead of four) and leave it at the end.
#include "target/agent/flash_bus.h"

namespace {

constexpr uint16_t UNLOCK_1 = 0xAAAA;
constexpr uint16_t UNLOCK_2 = 0x5555;
constexpr uint16_t PROGRAM = 0xA0A0;
constexpr uint16_t ERASE_SETUP = 0x8080;
constexpr uint16_t ERASE_SECTOR = 0x3030;
constexpr uint16_t RESET = 0xF0F0;
constexpr uint16_t BYPASS = 0x2020;
constexpr uint16_t BYPASS_RESET_1 = 0x9090;
constexpr uint16_t BYPASS_RESET_2 = 0x0000;
constexpr uint16_t SUSPEND = 0x00B0;
constexpr uint16_t RESUME = 0x0030;
constexpr uint16_t DQ7 = 0x80;
constexpr uint16_t DQ5 = 0x20;
constexpr uint16_t DQ2 = 0x04;
constexpr uint32_t DQ5_TO_DQ7 = 2;  // bit distance from DQ5 up to DQ7

typedef WordPoll Poll;
constexpr Poll POLL_BUSY = WORD_BUSY, POLL_DONE = WORD_DONE, POLL_FAILED = WORD_FAILED;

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
RAM_INLINE void BeginWords(uint32_t base) {
  if (FlashState.bypass) Command<B>(base, BYPASS);
}

template <class B>
RAM_INLINE void StartWord(uint32_t base, uint32_t x, typename B::Word d) {
  if (FlashState.bypass) {
    FlashWord<B>(base + B::COMMAND_ADDRESS) = B::Both(PROGRAM);
  } else {
    Command<B>(base, PROGRAM);
  }
  FlashWord<B>(x) = d;
}

// After a failed word the chips need a reset to read array data again.
template <class B>
RAM_INLINE void EndWords(uint32_t base, bool reset) {
  if (reset) Command<B>(base, RESET);
  if (!FlashState.bypass) return;
  FlashWord<B>(base) = B::Both(BYPASS_RESET_1);
  FlashWord<B>(base) = B::Both(BYPASS_RESET_2);
}

// Words that already hold their data (erased words for 0xFF data) are not
// programmed: a program could change nothing there.
template <class B>
RAM_INLINE uint32_t Program(uint32_t offset, const uint8_t* source, uint32_t count) {
  typedef typename B::Word Word;
  uint32_t base = FlashState.flashBase;
  const Word* words = reinterpret_cast<const Word*>(source);
  BeginWords<B>(base);
  Poll result = POLL_DONE;
  for (uint32_t i = 0; i < count / sizeof(Word) && result == POLL_DONE; ++i) {
    uint32_t x = base + offset + i * sizeof(Word);
    Word d = words[i];
    if (FlashWord<B>(x) == d) continue;
    StartWord<B>(base, x, d);
    PollLine();
    uint32_t polls = FlashState.programPolls;
    do {
      result = PollOnce<B>(x, d);
    } while (result == POLL_BUSY && --polls != 0);
  }
  EndWords<B>(base, result != POLL_DONE);
  return result == POLL_DONE;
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
extern "C" RAM_BLOCK("unlock16") void UnlockWordsBegin16() {
  BeginWords<Bus16>(FlashState.flashBase);
}
extern "C" RAM_BLOCK("unlock16") void UnlockWordStart16(uint32_t address, uint32_t value) {
  StartWord<Bus16>(FlashState.flashBase, address, uint16_t(value));
}
extern "C" RAM_BLOCK("unlock16") uint32_t UnlockWordPoll16(uint32_t address, uint32_t value) {
  return PollOnce<Bus16>(address, uint16_t(value));
}
extern "C" RAM_BLOCK("unlock16") void UnlockWordsEnd16(uint32_t reset) {
  EndWords<Bus16>(FlashState.flashBase, reset != 0);
}
extern "C" RAM_BLOCK("unlock32") uint32_t UnlockProgram32(uint32_t offset, const uint8_t* source, uint32_t count) {
  return Program<Bus32>(offset, source, count);
}
extern "C" RAM_BLOCK("unlock32") uint32_t UnlockErase32(uint32_t offset) {
  return Erase<Bus32>(offset);
}
extern "C" RAM_BLOCK("unlock32") void UnlockWordsBegin32() {
  BeginWords<Bus32>(FlashState.flashBase);
}
extern "C" RAM_BLOCK("unlock32") void UnlockWordStart32(uint32_t address, uint32_t value) {
  StartWord<Bus32>(FlashState.flashBase, address, value);
}
extern "C" RAM_BLOCK("unlock32") uint32_t UnlockWordPoll32(uint32_t address, uint32_t value) {
  return PollOnce<Bus32>(address, value);
}
extern "C" RAM_BLOCK("unlock32") void UnlockWordsEnd32(uint32_t reset) {
  EndWords<Bus32>(FlashState.flashBase, reset != 0);
}
