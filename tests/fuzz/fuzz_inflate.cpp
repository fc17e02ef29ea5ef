// Fuzz target for the agent's DEFLATE decoder. The first byte chooses the
// mode and the input piece size. Mode 0: the rest is taken as a stream and
// must end in a status, never in a fault of memory or a hang, with output
// within the limit and pieces in order. Mode 1: the rest is the data, which
// zlib compresses with the decoder's window at a level and strategy taken
// from the second byte; it must come back exactly.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "target/agent/inflate.h"

// The host build has no line to serve between steps.
void Inflate::Idle() {}

namespace {

typedef std::vector<uint8_t> Bytes;

const uint32_t LIMIT = 1u << 20;

// Feeds stream in pieces, taking the output as it is released (drain
// bytes at a time when the window is full); aborts on a full window that
// is not a whole window of output, or output over the limit.
uint32_t InflatePieces(const uint8_t* stream, size_t size, size_t pieceSize, uint32_t limit, Bytes* out) {
  Inflate::Begin(limit);
  size_t at = 0;
  uint32_t s = INFLATE_NEED_INPUT;
  const uint32_t drain = uint32_t(pieceSize) * 7;
  auto take = [&](bool all) {
    uint32_t end = Inflate::Written();
    if (!all && end - out->size() > drain) end = uint32_t(out->size()) + drain;
    for (uint32_t p = uint32_t(out->size()); p < end; ++p) out->push_back(*Inflate::Output(p));
    Inflate::Release(end);
    if (out->size() > limit) std::abort();
  };
  do {
    size_t n = size - at < pieceSize ? size - at : pieceSize;
    Inflate::Supply(stream + at, uint32_t(n));
    at += n;
    while ((s = Inflate::Run()) == INFLATE_WINDOW_FULL) {
      if (Inflate::Written() - out->size() != INFLATE_WINDOW_SIZE) std::abort();
      take(false);
    }
    take(true);
  } while ((s == INFLATE_NEED_INPUT || s == INFLATE_DONE) && at < size);
  return Inflate::Finish();
}

Bytes Compress(const uint8_t* data, size_t size, int level, int strategy) {
  z_stream z = {};
  if (deflateInit2(&z, level, Z_DEFLATED, -int(INFLATE_WINDOW_BITS), 8, strategy) != Z_OK) std::abort();
  Bytes out(deflateBound(&z, size) + 16);
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = uInt(size);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > LIMIT) return 0;
  size_t pieceSize = 1 + (data[0] >> 1) * 9;  // 1 .. 1144, past the request size
  Bytes out;
  if ((data[0] & 1) == 0) {
    InflatePieces(data + 1, size - 1, pieceSize, LIMIT, &out);
    return 0;
  }
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  Bytes stream = Compress(data + 2, size - 2, data[1] % 10, strategies[(data[1] / 10) % 5]);
  uint32_t s = InflatePieces(stream.data(), stream.size(), pieceSize, uint32_t(size - 2), &out);
  if (s != INFLATE_DONE || out.size() != size - 2) std::abort();
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] != data[2 + i]) std::abort();
  }
  return 0;
}
