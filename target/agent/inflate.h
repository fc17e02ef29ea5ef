#pragma once
// Raw DEFLATE (RFC 1951) decoder for the agent: no library, no heap, one
// process-wide state. The input arrives in pieces (one request's bytes at a
// time); the output goes into a circular window in RAM, from which the
// caller takes it in order as it is written and releases what it has
// used, so that decoding goes on while earlier output is still being
// programmed.
//
// The stream must have been compressed with a window of at most
// INFLATE_WINDOW_SIZE bytes (zlib: deflateInit2 with windowBits
// -INFLATE_WINDOW_BITS). Every bound is checked; a fault ends in its own
// status and the state stays there.
//
// A command service uses it as:
//   Inflate::Begin(total);
//   for each request: Inflate::Supply(bytes, count);
//     while ((s = Inflate::Run()) == INFLATE_WINDOW_FULL) use output, Release;
//     s is INFLATE_NEED_INPUT (next request), INFLATE_DONE, or a fault.
//   output up to Written() is ready all along;
//   after the last request: Inflate::Finish() tells DONE from a cut stream.
#include <stdint.h>

#include "protocol/protocol.h"

constexpr uint32_t INFLATE_WINDOW_BITS = COMPRESSED_WINDOW_BITS;
constexpr uint32_t INFLATE_WINDOW_SIZE = 1u << INFLATE_WINDOW_BITS;

// Run's results. The faults start at 0x40, clear of the agent's flash
// status words, so a reply can carry either.
enum InflateStatus : uint32_t {
  INFLATE_NEED_INPUT = 0x40,         // the supplied bytes are used up
  INFLATE_WINDOW_FULL,               // the window holds only output not yet released
  INFLATE_DONE,                      // final block ended, all output delivered
  INFLATE_ERR_BLOCK_TYPE,            // block type 3
  INFLATE_ERR_STORED_LENGTH,         // stored block: LEN and NLEN disagree
  INFLATE_ERR_TABLE_COUNTS,          // more than 286 length or 30 distance codes
  INFLATE_ERR_CODES_OVERSUBSCRIBED,  // a code set has more codes than bit patterns
  INFLATE_ERR_CODES_INCOMPLETE,      // a code set leaves bit patterns unused
  INFLATE_ERR_REPEAT_NO_LENGTH,      // code length 16 with no length before it
  INFLATE_ERR_LENGTHS_OVERRUN,       // a repeat runs past the code lengths
  INFLATE_ERR_NO_END_CODE,           // the literal/length set has no end-of-block code
  INFLATE_ERR_INVALID_CODE,          // bits that match no code of the set
  INFLATE_ERR_INVALID_SYMBOL,        // length symbol 286/287 or distance symbol 30/31
  INFLATE_ERR_DISTANCE_WINDOW,       // a distance beyond the window
  INFLATE_ERR_DISTANCE_START,        // a distance before the start of the output
  INFLATE_ERR_OUTPUT_LIMIT,          // more output than the total given to Begin
  INFLATE_ERR_TRAILING_INPUT,        // bytes after the final block
  INFLATE_ERR_TRUNCATED,             // the input ended inside the stream
};

namespace Inflate {

// Starts a new stream whose output may hold at most limit bytes. Drops
// any stream in progress.
void Begin(uint32_t limit);

// Hands the decoder the next count bytes of the stream; they must stay
// in place until Run returns anything but INFLATE_WINDOW_FULL. Call it after
// Begin or after Run returned INFLATE_NEED_INPUT (or INFLATE_DONE, where
// any byte is a fault).
void Supply(const uint8_t* data, uint32_t count);

// Decodes as far as the supplied bytes and the window allow: returns
// INFLATE_WINDOW_FULL when the window holds INFLATE_WINDOW_SIZE bytes of
// output not yet released (release some, then call Run again),
// INFLATE_NEED_INPUT when the supplied bytes are used up, INFLATE_DONE
// once the final block has ended (all output written), or a fault, which
// every later call returns too.
uint32_t Run();

// After the last input: INFLATE_DONE for a whole stream, the fault for a
// failed one, INFLATE_ERR_TRUNCATED when the stream stopped short.
uint32_t Finish();

// Output bytes written so far; output byte position (below Written(), not
// yet released) lies at Output(position). The window wraps only at
// multiples of its size, so a run of bytes from an aligned position that
// divides it stays contiguous.
uint32_t Written();
const uint8_t* Output(uint32_t position);
// The caller is done with the output before position (at most Written()):
// the decoder may write over it.
void Release(uint32_t position);

// Called by Run before every step (a step decodes one code, or copies at
// most 16 bytes), and every 16 passes of any loop over code lengths or
// table entries; defined by the decoder's user
// (the agent takes the bytes arriving on its line there, a host build does
// nothing).
void Idle();

}  // namespace Inflate
