#pragma once
// The image as the flash agent inflates it: a raw DEFLATE stream made with
// the window the agent holds, split into requests whose every one keeps
// the agent's work bounded, and the line bytes the plain and the
// compressed programming passes take, from which the caller decides.
#include <cstdint>
#include <vector>

namespace CompressedImage {

// Output of the stream one request may complete at most (the agent also
// finishes a piece of output begun earlier), so that its reply comes well
// within the host's reply limit whatever the data.
const uint32_t REQUEST_OUTPUT_LIMIT = 4096;

struct Plan {
  std::vector<uint8_t> stream;        // raw DEFLATE, window 1 << COMPRESSED_WINDOW_BITS
  std::vector<uint32_t> requestEnds;  // stream offset after each request, increasing
};

// Compresses length bytes (at most level 9, the agent's window) and plans
// the requests: each at most FLASH_DATA_MAX stream bytes, each completing
// at most REQUEST_OUTPUT_LIMIT output bytes unless a single stream byte
// does more. False when zlib fails. Defined in gps_image_compressor, the
// one library that links zlib.
bool Build(const uint8_t* bytes, uint32_t length, Plan* plan);
// A function that builds the plan, as Build does.
typedef bool (*Builder)(const uint8_t* bytes, uint32_t length, Plan* plan);

// Bytes both directions of the line carry for the programming pass:
// frames, acknowledgements and replies.
uint64_t PlainLineBytes(uint32_t length);
uint64_t CompressedLineBytes(const Plan& plan);

// True when the compressed pass puts clearly fewer bytes on the line than
// the plain one (below COMPRESSION_WORTH of it), the margin standing for
// the agent's decoding time.
bool WorthIt(uint32_t length, const Plan& plan);
const double COMPRESSION_WORTH = 0.97;

}  // namespace CompressedImage
