#pragma once
// Compressed programming: a raw DEFLATE stream arrives over several
// requests; its output is inflated into the decoder's window and programmed
// half a window at a time, so the decoder's state carries from request to
// request. One stream at a time, process-wide.
#include <stdint.h>

namespace CompressedProgram {

// Opens a stream whose output, length bytes, is programmed from flash
// offset on. Drops a stream in progress. 0, 6 or 8 (as ProgramFlash).
uint32_t Begin(uint32_t offset, uint32_t length);
// The stream's result so far: 0 while it is open and all went well; the
// first failure of the stream since Begin (kept until the next Begin);
// FLASH_ERR_NO_STREAM when none was begun, Begin refused it or End
// closed it.
uint32_t Status();
// Inflates the next count stream bytes and programs every piece of output
// that fills, when Status() is 0; otherwise does nothing. A failure (a
// ProgramFlash failure, FLASH_ERR_STREAM_CORRUPT with Fault() telling why,
// or FLASH_ERR_STREAM_LENGTH when it ends short) closes the stream and is
// kept as Status().
void Data(const uint8_t* bytes, uint32_t count);
// Closes the stream: its whole result, 0 only when the decoder reached the
// end of the stream and all length bytes were programmed; the kept failure
// otherwise, FLASH_ERR_STREAM_LENGTH for a stream that stopped short.
uint32_t End();
// Output bytes of the stream programmed so far.
uint32_t Programmed();
// The decoder's fault code after FLASH_ERR_STREAM_CORRUPT, else 0.
uint32_t Fault();

}  // namespace CompressedProgram
