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
};

void Reset(State& s);
// Takes one received byte. Returns true when it completed a good upload;
// *image then holds the program to place at address 0.
bool Feed(State& s, uint8_t byte, uint32_t ramSize, std::vector<uint8_t>* image);

}  // namespace BootRom
