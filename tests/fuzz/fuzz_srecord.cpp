// Fuzz target for the S-record reader: the input is the file's text. The
// text and the image buffer are exactly as large as the reader is promised
// (the image buffer sized as the file loader sizes it), so AddressSanitizer
// reports any read or write beyond them. A result of IMAGE_OK is checked
// against a plain walk of the accepted lines: it needs an S7 terminator,
// and the image must be the S3 records' data bytes in file order.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/firmware_image.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

uint8_t PairAt(const char* p) {
  return uint8_t(HexValue(p[0]) << 4 | HexValue(p[1]));
}

// Walks the lines of text that an accepted decode must have read: every
// line up to the S7 terminator, whose records the reader has validated.
// Aborts when the lines do not bear the decode out.
void CheckAccepted(const char* text, uint32_t count, const uint8_t* image, uint32_t length) {
  uint32_t at = 0;
  uint32_t expected = 0;
  for (;;) {
    if (at + 4 > count || text[at] != 'S') std::abort();  // accepted without reaching S7
    char type = text[at + 1];
    uint8_t byteCount = PairAt(text + at + 2);
    if (type == '7') break;
    if (type == '3') {
      uint32_t data = byteCount - 5u;
      if (at + 12 + 2 * data > count) std::abort();
      for (uint32_t i = 0; i < data; ++i) {
        if (expected + i >= length || image[expected + i] != PairAt(text + at + 12 + 2 * i)) std::abort();
      }
      expected += data;
    }
    const void* end = std::memchr(text + at, '\n', count - at);
    if (!end) std::abort();
    at = uint32_t(static_cast<const char*>(end) - text) + 1;
  }
  if (expected != length) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  uint32_t count = uint32_t(size);
  char* text = static_cast<char*>(std::malloc(count ? count : 1));
  uint8_t* image = static_cast<uint8_t*>(std::malloc(count / 2 + 1u));
  if (count) std::memcpy(text, data, count);
  uint32_t length = 0xA5A5A5A5;
  ImageDiagnosis d = DecodeSRecords(text, count, image, &length);
  if (length > count / 2) std::abort();
  // Only the decoding results, never the file loader's own.
  if (std::strcmp(ImageResultName(d.result), "IMAGE_ERR_UNKNOWN") == 0) std::abort();
  if (d.result == IMAGE_ERR_OPEN || d.result == IMAGE_ERR_READ || d.result == IMAGE_ERR_MEMORY) std::abort();
  if (d.result == IMAGE_OK) {
    if (d.line != 0 || length == 0) std::abort();
    CheckAccepted(text, count, image, length);
  } else if (d.result == IMAGE_ERR_NO_DATA) {
    if (d.line != 0 || length != 0) std::abort();
  } else if (d.line == 0) {
    std::abort();
  }
  std::free(image);
  std::free(text);
  return 0;
}
