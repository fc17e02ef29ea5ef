// The status-register command set's routines, one block per bus width:
// program, erase, and reading and setting a block's lock state. Every
// routine leaves the chips in read-array mode. Program and erase clear the
// status register first: a chip keeps its error bits until cleared, and a
// bit left by an earlier failure would fail every later operation.
#include "target/agent/flash_bus.h"

namespace {

constexpr uint16_t READ_STATUS = 0x70;
constexpr uint16_t CLEAR_STATUS = 0x50;
constexpr uint16_t PROGRAM = 0x40;
constexpr uint16_t ERASE_SETUP = 0x20;
constexpr uint16_t CONFIRM = 0xD0;
constexpr uint16_t READ_ID = 0x90;
constexpr uint16_t LOCK_SETUP = 0x60;
constexpr uint16_t READ_ARRAY = 0xFF;
constexpr uint16_t SUSPEND = 0xB0;
constexpr uint16_t LOCK = 0x01;
constexpr uint16_t UNLOCK = 0xD0;
constexpr uint16_t READY = 0x80;
// Overlaps the command values above without clashing, since these masks are applied to status
// reads. ERASE_ERRORS is the same set plus bit 5: 0x1A | 0x20 = 0x3A.
constexpr uint16_t PROGRAM_ERRORS = 0x1A;
constexpr uint16_t ERASE_ERRORS = 0x3A;
constexpr uint16_t SUSPENDED = 0x40;
constexpr uint16_t LOCK_BITS = 0x3;

// Where a block erase stands after a status read.
enum EraseProgress { ERASE_RUNNING, ERASE_DONE, ERASE_FAILED };

template <class B>
RAM_INLINE void Write(uint32_t address, uint16_t command) {
  FlashWord<B>(address) = B::Both(command);
}

// Ends only when a single read shows READY on every chip of the bus. The chips must already be in
// read-status mode, or the loop tests array data.
template <class B>
RAM_INLINE typename B::Word ReadUntilReady(uint32_t address) {
  typename B::Word y;
  do {
    y = FlashWord<B>(address);
  } while (!AllSet<B>(y, B::Both(READY)));
  return y;
}

// With wait ready on, waits until the chips report ready at address.
template <class B>
RAM_INLINE void WaitReady(uint32_t address) {
  // With wait ready off nothing is written, so the mode stays as it was. With it on, the chips are
  // left in read-status mode and the caller must send a further command.
  if (!FlashState.waitReady) return;
  Write<B>(address, READ_STATUS);
  ReadUntilReady<B>(address);
}

template <class B>
RAM_INLINE uint32_t Program(uint32_t offset, const uint8_t* source, uint32_t count) {
  typedef typename B::Word Word;
  uint32_t base = FlashState.flashBase;
  const Word* words = reinterpret_cast<const Word*>(source);
  WaitReady<B>(base + offset);
  Write<B>(base + offset, CLEAR_STATUS);
  // A remainder smaller than a bus word is not programmed: count 7 with 4-byte words writes one
  // word.
  for (uint32_t i = 0; i < count / sizeof(Word); ++i) {
    uint32_t x = base + offset + i * sizeof(Word);
    Write<B>(x, PROGRAM);
    FlashWord<B>(x) = words[i];
    // Takes line bytes once per word, while the chips are busy programming, so the UART does not
    // fill up during a long run.
    PollLine();
    Word y;
    do {
      Write<B>(x, READ_STATUS);
      y = FlashWord<B>(x);
    } while (!AllSet<B>(y, B::Both(READY)));
    Write<B>(base, READ_ARRAY);
    // Tests the status saved before READ_ARRAY, as reads now return array data. An error bit from
    // either chip stops the run, leaving earlier words programmed.
    if (y & B::Both(PROGRAM_ERRORS)) return 0;
  }
  return 1;
}

template <class B>
RAM_INLINE EraseProgress Judge(typename B::Word status) {
  Write<B>(FlashState.flashBase, READ_ARRAY);
  return (status & B::Both(ERASE_ERRORS)) ? ERASE_FAILED : ERASE_DONE;
}

// Suspends the running erase to let the chosen pending interrupts in, then
// resumes it; an erase that had already finished is judged instead.
template <class B>
RAM_INLINE EraseProgress ServeSuspended(uint32_t address) {
  uint32_t u = InterruptsToOpen();
  if (u == 0) return ERASE_RUNNING;
  Write<B>(address, SUSPEND);
  Write<B>(address, READ_STATUS);
  ReadUntilReady<B>(address);
  typename B::Word y = FlashWord<B>(address);
  // The erase may finish before the suspend takes effect. READY is then set but SUSPENDED is
  // clear, and there is nothing to resume.
  if ((y & B::Both(SUSPENDED)) == 0) return Judge<B>(y);
  // Interrupt handlers may read the flash, which must return array data by then and not status.
  Write<B>(FlashState.flashBase, READ_ARRAY);
  ServeInterrupts(u);
  Write<B>(address, CONFIRM);
  return ERASE_RUNNING;
}

template <class B>
RAM_INLINE uint32_t EraseBlock(uint32_t offset) {
  uint32_t x = FlashState.flashBase + offset;
  WaitReady<B>(x);
  Write<B>(x, CLEAR_STATUS);
  Write<B>(x, ERASE_SETUP);
  Write<B>(x, CONFIRM);
  EraseProgress result = ERASE_RUNNING;
  while (result == ERASE_RUNNING) {
    // Sent on every pass because ServeSuspended may have left the chips in read-array mode before
    // resuming.
    Write<B>(x, READ_STATUS);
    typename B::Word y = FlashWord<B>(x);
    if (AllSet<B>(y, B::Both(READY))) {
      result = Judge<B>(y);
    } else if (FlashState.suspendMask != 0) {
      result = ServeSuspended<B>(x);
    }
  }
  return result == ERASE_DONE;
}

template <class B>
RAM_INLINE uint32_t LockStatus(uint32_t offset, uint16_t* locks) {
  uint32_t base = FlashState.flashBase;
  uint32_t config = base + offset + B::LOCK_CONFIG;
  WaitReady<B>(base + offset);
  Write<B>(config, READ_ID);
  uint32_t y = FlashWord<B>(config);
  locks[0] = y & LOCK_BITS;
  // The second chip sits in the upper half of the word: y = 0x00010003 gives locks[0] = 3 and
  // locks[1] = 1. On a single chip locks[1] is left untouched.
  if (B::TWO_CHIPS) locks[1] = (y >> 16) & LOCK_BITS;
  Write<B>(config, READ_ARRAY);
  return 1;
}

template <class B>
RAM_INLINE uint32_t LockSet(uint32_t offset, const uint16_t* locks) {
  typedef typename B::Word Word;
  uint32_t base = FlashState.flashBase;
  uint32_t config = base + offset + B::LOCK_CONFIG;
  // Each chip gets its own command in its half of the word. On two chips, locks {1, 0} give
  // command 0x00D00001 and want 0x00000001.
  Word command = locks[0] ? LOCK : UNLOCK;
  Word want = locks[0];
  Word mask = B::Both(LOCK_BITS);
  if constexpr (B::TWO_CHIPS) {
    command |= Word(locks[1] ? LOCK : UNLOCK) << 16;
    want |= Word(locks[1]) << 16;
  }
  if (FlashState.waitReady) {
    WaitReady<B>(base + offset);
    Write<B>(config, LOCK_SETUP);
    FlashWord<B>(config) = command;
    WaitReady<B>(base + offset);
  } else {
    Word y;
    // Without a ready wait, the lock state read back is what ends the operation: the whole
    // sequence repeats until the lock bits of every chip equal want.
    do {
      Write<B>(config, LOCK_SETUP);
      FlashWord<B>(config) = command;
      Write<B>(config, READ_ID);
      y = FlashWord<B>(config);
    } while ((y & mask) != want);
  }
  Write<B>(config, READ_ARRAY);
  return 1;
}

}  // namespace

extern "C" RAM_BLOCK("status16") uint32_t StatusProgram16(uint32_t offset, const uint8_t* source, uint32_t count) {
  return Program<Bus16>(offset, source, count);
}
extern "C" RAM_BLOCK("status16") uint32_t StatusErase16(uint32_t offset) {
  return EraseBlock<Bus16>(offset);
}
extern "C" RAM_BLOCK("status16") uint32_t StatusLockStatus16(uint32_t offset, uint16_t* locks) {
  return LockStatus<Bus16>(offset, locks);
}
extern "C" RAM_BLOCK("status16") uint32_t StatusLockSet16(uint32_t offset, const uint16_t* locks) {
  return LockSet<Bus16>(offset, locks);
}
extern "C" RAM_BLOCK("status32") uint32_t StatusProgram32(uint32_t offset, const uint8_t* source, uint32_t count) {
  return Program<Bus32>(offset, source, count);
}
extern "C" RAM_BLOCK("status32") uint32_t StatusErase32(uint32_t offset) {
  return EraseBlock<Bus32>(offset);
}
extern "C" RAM_BLOCK("status32") uint32_t StatusLockStatus32(uint32_t offset, uint16_t* locks) {
  return LockStatus<Bus32>(offset, locks);
}
extern "C" RAM_BLOCK("status32") uint32_t StatusLockSet32(uint32_t offset, const uint16_t* locks) {
  return LockSet<Bus32>(offset, locks);
}
