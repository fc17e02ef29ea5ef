// Compressed programming over the agent's DEFLATE decoder and ProgramFlash.
#include "compressed_program.h"

#include "flash_operations.h"
#include "inflate.h"
#include "protocol/protocol.h"

namespace {

struct Stream {
  uint32_t open;        // between Begin and the end or the first failure
  uint32_t offset;      // flash offset of output byte 0
  uint32_t length;      // output bytes announced
  uint32_t programmed;
  uint32_t fault;
};

Stream gStream;

uint32_t Close(uint32_t status) {
  gStream.open = 0;
  return status;
}

}  // namespace

uint32_t CompressedProgram::Begin(uint32_t offset, uint32_t length) {
  gStream = Stream{0, offset, length, 0, 0};
  if (uint32_t status = CheckRange(offset, length)) return status;
  Inflate::Begin(length);
  gStream.open = 1;
  return FLASH_OK;
}

uint32_t CompressedProgram::Data(const uint8_t* bytes, uint32_t count) {
  if (!gStream.open) return FLASH_ERR_NO_STREAM;
  Inflate::Supply(bytes, count);
  InflatePiece piece;
  uint32_t s;
  while ((s = Inflate::Run(&piece)) == INFLATE_PIECE) {
    if (uint32_t status = ProgramFlash(gStream.offset + piece.offset, piece.data, piece.length)) {
      return Close(status);
    }
    gStream.programmed = piece.offset + piece.length;
  }
  if (s == INFLATE_NEED_INPUT) return FLASH_OK;
  if (s == INFLATE_DONE) return Close(gStream.programmed == gStream.length ? FLASH_OK : FLASH_ERR_STREAM_LENGTH);
  gStream.fault = s;
  return Close(FLASH_ERR_STREAM_CORRUPT);
}

uint32_t CompressedProgram::Programmed() { return gStream.programmed; }

uint32_t CompressedProgram::Fault() { return gStream.fault; }
