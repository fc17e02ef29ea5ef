// The line bytes of the plain and the compressed programming passes, from
// which the caller decides whether to compress (image_compressor.cpp makes
// the plan).
#include "image/compressed_image.h"

#include "protocol/protocol.h"

namespace {

// Line bytes of one exchange besides its data: request framing, its
// acknowledgement, the reply frame and its acknowledgement.
const uint32_t ACK_BYTES = 1;
const uint32_t PLAIN_EXCHANGE = FLASH_DATA_FIELD + FRAME_OVERHEAD + ACK_BYTES + 5 + FRAME_OVERHEAD + ACK_BYTES;
const uint32_t STREAM_REPLY = 13;  // tag, status, programmed, fault
const uint32_t COMPRESSED_EXCHANGE =
    COMPRESSED_DATA_FIELD + FRAME_OVERHEAD + ACK_BYTES + STREAM_REPLY + FRAME_OVERHEAD + ACK_BYTES;
const uint32_t BEGIN_EXCHANGE = 9 + FRAME_OVERHEAD + ACK_BYTES + STREAM_REPLY + FRAME_OVERHEAD + ACK_BYTES;

}  // namespace

uint64_t CompressedImage::PlainLineBytes(uint32_t length) {
  uint64_t requests = (uint64_t(length) + FLASH_DATA_MAX - 1) / FLASH_DATA_MAX;
  return length + requests * PLAIN_EXCHANGE;
}

uint64_t CompressedImage::CompressedLineBytes(const Plan& plan) {
  return BEGIN_EXCHANGE + plan.stream.size() + plan.requestEnds.size() * uint64_t(COMPRESSED_EXCHANGE);
}

bool CompressedImage::WorthIt(uint32_t length, const Plan& plan) {
  return double(CompressedLineBytes(plan)) < COMPRESSION_WORTH * double(PlainLineBytes(length));
}
