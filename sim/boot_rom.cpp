// The boot ROM's upload receiver: feeds line bytes through the frame
// hunt and hands over the image once a whole, well-formed upload is in.
#include "sim/boot_rom.h"

namespace BootRom {
namespace {

constexpr size_t HEADER = 9;       // length word, "$", "S", 0x00, image length
constexpr uint32_t OVERHEAD = 11;  // payload bytes around the image

uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// 1: a complete good frame, 0: incomplete so far, -1: the bytes at the
// start cannot begin an upload frame.
int Check(const std::vector<uint8_t>& b, uint32_t ramSize) {
  static const uint8_t MARK[3] = {'$', 'S', 0x00};
  for (size_t i = 2; i < 5 && i < b.size(); i++)
    if (b[i] != MARK[i - 2]) return -1;
  if (b.size() < HEADER) return 0;
  uint32_t n = (uint32_t(b[0]) << 8) | b[1];
  uint32_t length = Be32(&b[5]);
  if (length > ramSize || n != length + OVERHEAD) return -1;
  if (b.size() < n + 3u) return 0;
  uint8_t sum = 0;
  for (size_t i = 0; i < n + 3u; i++) sum += b[i];
  for (size_t i = HEADER + length; i < HEADER + length + 4; i++)
    if (b[i] != 0) return -1;
  return sum == 0 ? 1 : -1;
}

}  // namespace

void Reset(State& s) {
  s = State();
}

bool Feed(State& s, uint8_t byte, uint32_t ramSize, Upload* upload) {
  s.bytes.push_back(byte);
  for (;;) {
    int r = Check(s.bytes, ramSize);
    if (r == 0) return false;
    if (r == 1) {
      uint32_t length = Be32(&s.bytes[5]);
      upload->image.assign(s.bytes.begin() + HEADER, s.bytes.begin() + HEADER + length);
      upload->frame.swap(s.bytes);
      upload->ignoredBefore = s.ignored;
      s = State();
      return true;
    }
    bool whole = s.bytes.size() >= HEADER && s.bytes.size() == ((size_t(s.bytes[0]) << 8) | s.bytes[1]) + 3u;
    size_t drop = whole ? s.bytes.size() : 1;
    s.bytes.erase(s.bytes.begin(), s.bytes.begin() + drop);
    s.ignored += drop;
    if (s.bytes.empty()) return false;
  }
}

}  // namespace BootRom
