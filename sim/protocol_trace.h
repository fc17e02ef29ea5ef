#pragma once
// Decodes the bytes on the line in both directions into frames and
// acknowledgements and writes one line per frame and acknowledgement to the
// trace file, in the protocol decoder's words (protocol/protocol_decode.h). The emulator also learns
// from it which request frames the host sent (block writes, run requests).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ProtocolTrace {

enum Direction { HOST_TO_CHIP = 0, CHIP_TO_HOST = 1 };

struct Stream {
  std::vector<uint8_t> frame;  // bytes of the frame being received
  int acksDue = 0;             // acknowledgements owed for frames the other side sent
};

struct State {
  FILE* file = nullptr;
  Stream streams[2];
};

// A complete frame that a byte finished.
struct Frame {
  bool complete = false;
  bool checksumGood = false;
  std::vector<uint8_t> payload;
};

bool Open(State& s, const std::string& path, std::string* error);
void Close(State& s);
// Takes one byte that went on the line in a direction at virtual time atPs;
// returns the frame it completed, if any (whether or not a file is open).
Frame Feed(State& s, Direction d, uint8_t byte, uint64_t atPs);
// The chip was reset: frames half received and acknowledgements still owed
// in either direction are forgotten, so the next exchange decodes afresh.
void Reset(State& s);
// Writes a free-form note (a fault, a guard) into the trace.
void Note(State& s, uint64_t atPs, const std::string& text);

}  // namespace ProtocolTrace
