// Compressed programming over the agent's DEFLATE decoder and ProgramFlash.
#include "target/agent/compressed_program.h"

#include "protocol/protocol.h"
#include "target/agent/flash_operations.h"
#include "target/agent/inflate.h"
#include "target/agent/ram_code.h"

namespace {

// All zero: no stream (the state lives in .bss, outside the image).
struct Stream {
  uint32_t open;     // from Begin to End
  uint32_t failure;  // the stream's first failure, else 0
  uint32_t ended;    // the decoder reached the end of the stream
  uint32_t offset;   // flash offset of output byte 0
  uint32_t length;   // output bytes announced
  uint32_t programmed;
  uint32_t fault;
};

Stream gStream;

}  // namespace

void Inflate::Idle() {
  PollLine();
}

uint32_t CompressedProgram::Begin(uint32_t offset, uint32_t length) {
  gStream = Stream{0, 0, 0, offset, length, 0, 0};
  if (uint32_t status = CheckRange(offset, length)) return status;
  Inflate::Begin(length);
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
  InflatePiece piece;
  uint32_t s;
  while ((s = Inflate::Run(&piece)) == INFLATE_PIECE) {
    if (uint32_t status = ProgramFlash(gStream.offset + piece.offset, piece.data, piece.length)) {
      gStream.failure = status;
      return;
    }
    gStream.programmed = piece.offset + piece.length;
  }
  if (s == INFLATE_NEED_INPUT) return;
  if (s == INFLATE_DONE) {
    gStream.ended = 1;
    if (gStream.programmed != gStream.length) gStream.failure = FLASH_ERR_STREAM_LENGTH;
    return;
  }
  gStream.fault = s;
  gStream.failure = FLASH_ERR_STREAM_CORRUPT;
}

uint32_t CompressedProgram::End() {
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
