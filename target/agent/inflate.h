#pragma once
// Raw DEFLATE (RFC 1951) decoder for the agent: no library, no heap, one
// process-wide state. The input arrives in pieces (one request's bytes at a
// time); the output goes into a circular window in RAM and is handed to the
// caller half a window at a time, in order, to be programmed.
//
// The stream must have been compressed with a window of at most
// INFLATE_WINDOW_SIZE bytes (zlib: deflateInit2 with windowBits
// -INFLATE_WINDOW_BITS). Every bound is checked; a fault ends in its own
// status and the state stays there.
//
// A command service uses it as:
//   Inflate::Begin(total);
//   for each request: Inflate::Supply(bytes, count);
//     while ((s = Inflate::Run(&piece)) == INFLATE_PIECE) program piece;
//     s is INFLATE_NEED_INPUT (next request), INFLATE_DONE, or a fault.
//   after the last request: Inflate::Finish() tells DONE from a cut stream.
#include <stdint.h>

#include "protocol/protocol.h"

constexpr uint32_t INFLATE_WINDOW_BITS = COMPRESSED_WINDOW_BITS;
constexpr uint32_t INFLATE_WINDOW_SIZE = 1u << INFLATE_WINDOW_BITS;
constexpr uint32_t INFLATE_PIECE_SIZE = COMPRESSED_PIECE_SIZE;
static_assert(INFLATE_PIECE_SIZE == INFLATE_WINDOW_SIZE / 2, "pieces are half the window");

// Run's results. The faults start at 0x40, clear of the agent's flash
// status words, so a reply can carry either.
enum InflateStatus : uint32_t {
  INFLATE_NEED_INPUT = 0x40,         // the supplied bytes are used up
  INFLATE_PIECE,                     // a piece of output is ready to program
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

// A run of output ready to program: length bytes at data, which are
// output bytes offset .. offset + length - 1 of the stream. Every piece
// but the last is INFLATE_PIECE_SIZE bytes long; offsets are multiples of
// INFLATE_PIECE_SIZE.
struct InflatePiece {
  const uint8_t* data;
  uint32_t length;
  uint32_t offset;
};

namespace Inflate {

// Starts a new stream whose output may hold at most limit bytes. Drops
// any stream in progress.
void Begin(uint32_t limit);

// Hands the decoder the next count bytes of the stream; they must stay
// in place until Run returns anything but INFLATE_PIECE. Call it after
// Begin or after Run returned INFLATE_NEED_INPUT (or INFLATE_DONE, where
// any byte is a fault).
void Supply(const uint8_t* data, uint32_t count);

// Decodes as far as the supplied bytes and the window allow. Returns
// INFLATE_PIECE with *piece set when a piece is ready: program it, then
// call Run again; its bytes stay valid until that call. Returns
// INFLATE_NEED_INPUT when the supplied bytes are used up, INFLATE_DONE
// once the final block has ended and its last piece has been delivered,
// or a fault, which every later call returns too.
uint32_t Run(InflatePiece* piece);

// After the last input: INFLATE_DONE for a whole stream, the fault for a
// failed one, INFLATE_ERR_TRUNCATED when the stream stopped short.
uint32_t Finish();

// Output bytes delivered in pieces so far.
uint32_t Delivered();

// Called by Run between steps, once a code length while it reads a block's
// code lengths or builds a code table, and every 64 bytes of a stored
// block's copy; defined by the decoder's user
// (the agent takes the bytes arriving on its line there, a host build does
// nothing).
void Idle();

}  // namespace Inflate
