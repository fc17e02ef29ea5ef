#pragma once
// The chip's boot ROM in update mode, as the host sees it: it takes the boot
// upload frame ("$" "S" 0x00, the 32-bit big-endian length, the image, four
// zero bytes; framed with length and checksum) byte by byte and hands over
// the image. It sends nothing. A frame with a bad checksum or layout is
// ignored; the boot ROM hunts for the next frame that starts like an upload.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace BootRom {

struct State {
  std::vector<uint8_t> bytes;  // received since the last accepted or refused frame
  size_t ignored = 0;          // bytes dropped by the hunt since the last upload
};

// A good upload as the boot ROM took it.
struct Upload {
  std::vector<uint8_t> frame;  // the whole frame, as it came on the line
  std::vector<uint8_t> image;  // the program to place at address 0
  size_t ignoredBefore = 0;    // bytes before it that were not an upload
};

void Reset(State& s);
// Takes one received byte. Returns true when it completed a good upload,
// then described by *upload.
bool Feed(State& s, uint8_t byte, uint32_t ramSize, Upload* upload);

}  // namespace BootRom
