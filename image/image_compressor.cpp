// CompressedImage::Build, the one part of the compressed image that needs
// zlib: the stream and the plan of its requests. Only the command line
// compresses, so only it links this (and zlib).
#include "image/compressed_image.h"

#include <zlib.h>

#include "protocol/protocol.h"

namespace {

const int COMPRESSION_LEVEL = 9;
const int MEMORY_LEVEL = 9;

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
