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
// Inflates the next count stream bytes and programs every piece of output
// that fills. 0 while the stream goes on or once it has ended with all its
// output programmed; FLASH_ERR_NO_STREAM with no open stream; a
// ProgramFlash failure; FLASH_ERR_STREAM_CORRUPT (Fault() tells why) or
// FLASH_ERR_STREAM_LENGTH when it ends short. Any failure closes the
// stream.
uint32_t Data(const uint8_t* bytes, uint32_t count);
// Output bytes of the stream programmed so far.
uint32_t Programmed();
// The decoder's fault code after FLASH_ERR_STREAM_CORRUPT, else 0.
uint32_t Fault();

}  // namespace CompressedProgram
