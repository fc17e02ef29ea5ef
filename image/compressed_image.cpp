// Compression of the image for the agent's decoder with zlib, and the plan
// of its requests.
#include "image/compressed_image.h"

#include <zlib.h>

#include "protocol/protocol.h"

namespace {

const int COMPRESSION_LEVEL = 9;
const int MEMORY_LEVEL = 9;
// Line bytes of one exchange besides its data: request framing, its
// acknowledgement, the reply frame and its acknowledgement.
const uint32_t ACK_BYTES = 1;
const uint32_t PLAIN_EXCHANGE = FLASH_DATA_FIELD + FRAME_OVERHEAD + ACK_BYTES + 5 + FRAME_OVERHEAD + ACK_BYTES;
const uint32_t STREAM_REPLY = 13;  // tag, status, programmed, fault
const uint32_t COMPRESSED_EXCHANGE =
    COMPRESSED_DATA_FIELD + FRAME_OVERHEAD + ACK_BYTES + STREAM_REPLY + FRAME_OVERHEAD + ACK_BYTES;
const uint32_t BEGIN_EXCHANGE = 9 + FRAME_OVERHEAD + ACK_BYTES + STREAM_REPLY + FRAME_OVERHEAD + ACK_BYTES;

bool Compress(const uint8_t* bytes, uint32_t length, std::vector<uint8_t>* out) {
  z_stream z = {};
  if (deflateInit2(&z, COMPRESSION_LEVEL, Z_DEFLATED, -int(COMPRESSED_WINDOW_BITS), MEMORY_LEVEL, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return false;
  }
  out->resize(deflateBound(&z, length));
  z.next_in = const_cast<uint8_t*>(bytes);
  z.avail_in = length;
  z.next_out = out->data();
  z.avail_out = uInt(out->size());
  int r = deflate(&z, Z_FINISH);
  out->resize(z.total_out);
  deflateEnd(&z);
  return r == Z_STREAM_END;
}

// outputAfter[i]: output bytes the stream yields once bytes 0..i are in,
// as zlib's decoder sees it fed one byte at a time.
bool OutputByInput(const std::vector<uint8_t>& stream, uint32_t length, std::vector<uint32_t>* outputAfter) {
  z_stream z = {};
  if (inflateInit2(&z, -int(COMPRESSED_WINDOW_BITS)) != Z_OK) return false;
  std::vector<uint8_t> out(length + 1);
  outputAfter->resize(stream.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  int r = Z_OK;
  for (size_t i = 0; i < stream.size(); ++i) {
    z.next_in = const_cast<uint8_t*>(&stream[i]);
    z.avail_in = 1;
    r = inflate(&z, Z_NO_FLUSH);
    (*outputAfter)[i] = uint32_t(z.total_out);
    if (r != Z_OK && r != Z_STREAM_END) break;
  }
  inflateEnd(&z);
  return r == Z_STREAM_END && z.total_out == length;
}

}  // namespace

bool CompressedImage::Build(const uint8_t* bytes, uint32_t length, Plan* plan) {
  plan->stream.clear();
  plan->requestEnds.clear();
  std::vector<uint32_t> outputAfter;
  if (!Compress(bytes, length, &plan->stream) || !OutputByInput(plan->stream, length, &outputAfter)) return false;
  uint32_t n = uint32_t(plan->stream.size());
  for (uint32_t start = 0; start < n;) {
    uint32_t before = start ? outputAfter[start - 1] : 0;
    uint32_t end = n - start < FLASH_DATA_MAX ? n : start + FLASH_DATA_MAX;
    while (end > start + 1 && outputAfter[end - 1] - before > REQUEST_OUTPUT_LIMIT) --end;
    plan->requestEnds.push_back(end);
    start = end;
  }
  return true;
}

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
