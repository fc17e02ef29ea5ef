// Compressed programming over the agent's DEFLATE decoder. On parts with
// word routines the output is programmed a word at a time as it is
// written: a word is started, and while the flash is busy with it the
// decoder goes on and the line is polled; every call of Service checks the
// word in flight and starts the next one. Other parts take the output in
// runs through ProgramFlash.
#include "target/agent/compressed_program.h"

#include "protocol/protocol.h"
#include "target/agent/flash_identify.h"
#include "target/agent/flash_operations.h"
#include "target/agent/inflate.h"
#include "target/agent/ram_code.h"
#include "target/common/regs.h"

namespace {

// Words already holding their data passed over by one Service call, so
// that a long run of them does not keep the line waiting.
constexpr uint32_t SKIPS_PER_SERVICE = 8;
// Output handed to ProgramFlash at once on parts without word routines.
constexpr uint32_t RUN_BYTES = 1024;

// All zero: no stream (the state lives in .bss, outside the image).
struct Stream {
  uint32_t open;        // from Begin to End
  uint32_t failure;     // the stream's first failure, else 0
  uint32_t ended;       // the decoder reached the end of the stream
  uint32_t offset;      // flash offset of output byte 0
  uint32_t length;      // output bytes announced
  uint32_t programmed;  // output bytes programmed and verified, in order
  uint32_t fault;
  uint32_t words;    // programmed through the word routines
  uint32_t session;  // the flash access bracket and the word routines are open
  // The word in flight (the one at programmed): its address (0: none), its
  // data, and the polls left before it has failed.
  uint32_t busyAddress;
  uint32_t busyValue;
  uint32_t polls;
  uint32_t doneSeen;  // the last look found DQ7 showing the data
  uint32_t dq7, dq5;  // the status bits in every chip's half; dq5 0 without the check
};

Stream gStream;

constexpr uint32_t DQ7 = 0x80, DQ5 = 0x20;
constexpr uint32_t DQ5_TO_DQ7 = 2;

#define STREAM_INLINE __attribute__((always_inline)) inline

STREAM_INLINE uint32_t FlashWordAt(uint32_t address) {
  return FlashState.busWidth == 32 ? Regs::Reg32(address) : Regs::Reg16(address);
}

// The output word at position (a multiple of the bus width).
uint32_t OutputWord(uint32_t position) {
  const uint8_t* p = Inflate::Output(position);
  return FlashState.busWidth == 32 ? *reinterpret_cast<const uint32_t*>(p) : *reinterpret_cast<const uint16_t*>(p);
}

uint32_t AddressOf(uint32_t position) {
  return FlashState.flashBase + gStream.offset + position;
}

void OpenSession() {
  if (gStream.session) return;
  BeginFlashAccess();
  FlashState.wordsBegin();
  gStream.session = 1;
}

void CloseSession(bool reset) {
  if (!gStream.session) return;
  FlashState.wordsEnd(reset);
  EndFlashAccess(true);
  gStream.session = 0;
}

void Advance(uint32_t bytes) {
  gStream.programmed += bytes;
  Inflate::Release(gStream.programmed);
}

// True while the word in flight is still busy by a quick look at its
// status: DQ7 not yet its data's in some chip, and no chip that is still
// wrong shows DQ5, and polls left. Sets doneSeen when DQ7 showed the data.
STREAM_INLINE bool StillBusy() {
  uint32_t y = FlashWordAt(gStream.busyAddress);
  uint32_t wrong = (y ^ gStream.busyValue) & gStream.dq7;
  gStream.doneSeen = wrong == 0;
  if (wrong == 0 || (wrong & ((y & gStream.dq5) << DQ5_TO_DQ7))) return false;
  return --gStream.polls != 0;
}

// A word still in flight is waited out first (within its polls): the
// chips take no reset, nor the end of unlock bypass, while they program.
void Fail(uint32_t status) {
  gStream.failure = status;
  while (gStream.busyAddress && StillBusy()) PollLine();
  gStream.busyAddress = 0;
  CloseSession(true);
}

// Ends the word in flight: done when its poll showed the data (else the
// word routine's own poll, which re-reads after DQ5, decides) and the word
// reads back as its data.
void FinishWord() {
  uint32_t address = gStream.busyAddress;
  uint32_t value = gStream.busyValue;
  gStream.busyAddress = 0;
  bool done = gStream.doneSeen || FlashState.wordPoll(address, value) == WORD_DONE;
  if (!done || FlashWordAt(address) != value) return Fail(FLASH_ERR_PROGRAM);
  Advance(BusBytes());
}

// Starts the next whole word of output that the flash does not hold yet,
// passing over at most SKIPS_PER_SERVICE that it holds.
void StartWord() {
  uint32_t word = BusBytes();
  for (uint32_t skipped = 0; skipped < SKIPS_PER_SERVICE && Inflate::Written() - gStream.programmed >= word;
       ++skipped) {
    PollLine();
    uint32_t address = AddressOf(gStream.programmed);
    uint32_t value = OutputWord(gStream.programmed);
    if (FlashWordAt(address) != value) {
      OpenSession();
      FlashState.wordStart(address, value);
      gStream.busyAddress = address;
      gStream.busyValue = value;
      gStream.polls = FlashState.programPolls;
      return;
    }
    Advance(word);
  }
}

// The word in flight has been found no longer busy by a look, or none is
// in flight.
void ServiceWords() {
  if (gStream.busyAddress) {
    FinishWord();
    if (gStream.failure) return;
  }
  StartWord();
}

// Programs the next run of output when a whole one is there, or whatever
// is there with all set; a run ends at the window's wrap.
void ServiceRuns(bool all) {
  uint32_t at = gStream.programmed;
  uint32_t n = Inflate::Written() - at;
  uint32_t toWrap = INFLATE_WINDOW_SIZE - at % INFLATE_WINDOW_SIZE;
  if (n > toWrap) n = toWrap;
  if (n > RUN_BYTES) n = RUN_BYTES;
  if (n == 0 || (!all && n < RUN_BYTES && n < toWrap)) return;
  if (uint32_t status = ProgramFlash(gStream.offset + at, Inflate::Output(at), n)) return Fail(status);
  Advance(n);
}

bool Working() {
  return gStream.open && !gStream.failure;
}

// Programs every whole word written so far, then closes the bracket; at
// the stream's end also the bytes of a last partial word.
void Drain() {
  if (!Working()) return;
  uint32_t word = gStream.words ? BusBytes() : 1;
  while (Working() && (gStream.busyAddress || Inflate::Written() - gStream.programmed >= word)) {
    PollLine();
    if (!gStream.words) {
      ServiceRuns(true);
    } else if (!gStream.busyAddress || !StillBusy()) {
      ServiceWords();
    }
  }
  CloseSession(false);
  uint32_t left = Inflate::Written() - gStream.programmed;
  if (!Working() || !gStream.ended || left == 0) return;
  if (uint32_t status = ProgramFlash(gStream.offset + gStream.programmed, Inflate::Output(gStream.programmed), left)) {
    return Fail(status);
  }
  Advance(left);
}

}  // namespace

namespace {

// The programming work Service does once no word is busy.
void ServiceIdleFlash() {
  if (!Working()) return;
  if (gStream.words) {
    ServiceWords();
  } else {
    ServiceRuns(false);
  }
}

}  // namespace

void Inflate::Idle() {
  PollLine();
  if (gStream.busyAddress && StillBusy()) return;
  ServiceIdleFlash();
}

void CompressedProgram::Service() {
  if (gStream.busyAddress && StillBusy()) return;
  ServiceIdleFlash();
}

bool CompressedProgram::Pending() {
  if (!Working()) return false;
  return gStream.busyAddress || Inflate::Written() - gStream.programmed >= (gStream.words ? BusBytes() : RUN_BYTES);
}

void CompressedProgram::Refuse(uint32_t status) {
  if (Working()) Fail(status);
}

void CompressedProgram::Settle() {
  Drain();
}

uint32_t CompressedProgram::Begin(uint32_t offset, uint32_t length) {
  CloseSession(false);
  gStream = Stream{};
  gStream.offset = offset;
  gStream.length = length;
  if (uint32_t status = CheckRange(offset, length)) return status;
  Inflate::Begin(length);
  FlashState.programPolls = ProgramPollCount();
  gStream.words = FlashState.wordStart && offset % BusBytes() == 0;
  uint32_t both = FlashState.busWidth == 32 ? 0x00010001 : 1;
  gStream.dq7 = DQ7 * both;
  gStream.dq5 = FlashState.dq5Check ? DQ5 * both : 0;
  gStream.open = 1;
  return FLASH_OK;
}

uint32_t CompressedProgram::Status() {
  if (gStream.failure) return gStream.failure;
  return gStream.open ? FLASH_OK : FLASH_ERR_NO_STREAM;
}

void CompressedProgram::Data(const uint8_t* bytes, uint32_t count) {
  if (CompressedProgram::Status() != FLASH_OK) return;
  Inflate::Supply(bytes, count);
  for (;;) {
    uint32_t s = Inflate::Run();
    if (gStream.failure) return;
    if (s == INFLATE_WINDOW_FULL) {
      Inflate::Idle();
      continue;
    }
    if (s == INFLATE_NEED_INPUT) return;
    if (s == INFLATE_DONE) {
      gStream.ended = 1;
      if (Inflate::Written() != gStream.length) Fail(FLASH_ERR_STREAM_LENGTH);
      return;
    }
    gStream.fault = s;
    return Fail(FLASH_ERR_STREAM_CORRUPT);
  }
}

uint32_t CompressedProgram::End() {
  Drain();
  uint32_t status = CompressedProgram::Status();
  if (status == FLASH_OK && !gStream.ended) status = FLASH_ERR_STREAM_LENGTH;
  gStream.open = 0;
  gStream.failure = 0;
  return status;
}

uint32_t CompressedProgram::Programmed() {
  return gStream.programmed;
}

uint32_t CompressedProgram::Fault() {
  return gStream.fault;
}
