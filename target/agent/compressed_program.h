#pragma once
// Compressed programming: a raw DEFLATE stream arrives over several
// requests; its output is inflated into the decoder's window and
// programmed as it comes, while the decoder goes on and the line is
// polled, so the decoder's state and the programming carry from request
// to request. One stream at a time, process-wide.
#include <stdint.h>

// The most instructions the agent runs between two polls of the line while
// a stream's bytes arrive: the decoder calls its idle hook before every step
// (one code, or at most 16 bytes copied) and every few passes of its table
// loops, and the hook polls the line before each word it looks at or starts.
// The UART's receive FIFO holds 16 bytes, 640 processor cycles at the
// fastest line speed (a divisor of 4: 40 cycles a byte); the emulator's
// count holds the agent to this bound, and to no lost byte, at the fastest
// speed of each chip family.
constexpr uint32_t STREAM_POLL_GAP_INSTRUCTIONS = 384;

namespace CompressedProgram {

// Opens a stream whose output, length bytes, is programmed from flash
// offset on. Drops a stream in progress. 0, 6 or 8 (as ProgramFlash).
uint32_t Begin(uint32_t offset, uint32_t length);
// The stream's result so far: 0 while it is open and all went well; the
// first failure of the stream since Begin (kept until the next Begin);
// FLASH_ERR_NO_STREAM when none was begun, Begin refused it or End
// closed it.
uint32_t Status();
// Inflates the next count stream bytes, when Status() is 0; otherwise does
// nothing. It returns once the bytes are used up; output not yet
// programmed then waits in the window for Service calls. A failure
// (FLASH_ERR_PROGRAM or another ProgramFlash failure, FLASH_ERR_STREAM_CORRUPT
// with Fault() telling why, or FLASH_ERR_STREAM_LENGTH when it ends short)
// closes the stream and is kept as Status().
void Data(const uint8_t* bytes, uint32_t count);
// Fails an open stream with status (kept as Status()), as Data's own
// failures do.
void Refuse(uint32_t status);
// One short piece of programming work, for the agent to call whenever it
// waits: checks the word in flight and starts the next one. Does nothing
// without an open stream.
void Service();
// True while Service has work: a word in flight or output to program.
bool Pending();
// Programs all output written so far and leaves the flash in read mode:
// before any request that is not part of the stream.
void Settle();
// Closes the stream once its output is programmed: its whole result, 0
// only when the decoder reached the end of the stream and all length bytes
// were programmed; the kept failure
// otherwise, FLASH_ERR_STREAM_LENGTH for a stream that stopped short.
uint32_t End();
// Output bytes of the stream programmed so far, in order: after a failure
// the position of the first word that did not program.
uint32_t Programmed();
// The decoder's fault code after FLASH_ERR_STREAM_CORRUPT, else 0.
uint32_t Fault();

}  // namespace CompressedProgram
