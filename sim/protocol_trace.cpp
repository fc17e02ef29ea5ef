// The protocol trace: one line per frame or acknowledgement on the line,
// with the frame named by its tag and its fields decoded (the decoder is
// the protocol's own, shared with the application's trace).
#include "sim/protocol_trace.h"

#include <cerrno>
#include <cstring>

#include "protocol/protocol.h"
#include "protocol/protocol_decode.h"

namespace ProtocolTrace {
namespace {

double Milliseconds(uint64_t atPs) {
  return double(atPs) / 1e9;
}

void WriteLine(State& s, uint64_t atPs, const char* direction, const std::string& text) {
  if (!s.file) return;
  fputs(ProtocolDecode::TraceLine(Milliseconds(atPs), direction, text).c_str(), s.file);
  // Flushing after each line keeps the trace complete up to the last event even if the emulator
  // ends abruptly.
  fflush(s.file);
}

const char* DirectionName(Direction d) {
  return d == HOST_TO_CHIP ? ProtocolDecode::HOST_TO_CHIP : ProtocolDecode::CHIP_TO_HOST;
}

}  // namespace

bool Open(State& s, const std::string& path, std::string* error) {
  // An empty path leaves file null: nothing is written, yet Feed still decodes frames.
  s = State();
  if (path.empty()) return true;
  s.file = fopen(path.c_str(), "w");
  if (!s.file) {
    *error = "cannot write the trace file " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void Close(State& s) {
  if (s.file) fclose(s.file);
  s.file = nullptr;
}

Frame Feed(State& s, Direction d, uint8_t byte, uint64_t atPs) {
  Frame result;
  Stream& st = s.streams[d];
  // A byte counts as an acknowledgement only between frames; once a frame has begun, its bytes go
  // to the frame even while acknowledgements are due.
  if (st.frame.empty() && st.acksDue > 0) {
    st.acksDue--;
    WriteLine(s, atPs, DirectionName(d), ProtocolDecode::AnswerText(byte));
    return result;
  }
  st.frame.push_back(byte);
  // The first two bytes give the payload length, high byte first; two length bytes and one
  // checksum byte come on top. A length of 0x0001 completes at 4 bytes.
  if (st.frame.size() < 3 || st.frame.size() < ((size_t(st.frame[0]) << 8) | st.frame[1]) + 3u) return result;
  // All bytes, length and checksum included, must add up to 0 modulo 256: 00 01 05 FA sums to
  // 0x100 and passes.
  uint8_t sum = 0;
  for (uint8_t b : st.frame) sum += b;
  result.complete = true;
  result.checksumGood = sum == 0;
  result.payload.assign(st.frame.begin() + 2, st.frame.end() - 1);
  st.frame.clear();
  // The opposite direction now owes one answer byte, even when the checksum was bad.
  s.streams[1 - d].acksDue++;
  WriteLine(s, atPs, DirectionName(d),
            "frame " + ProtocolDecode::Describe(result.payload) + (result.checksumGood ? "" : " [checksum BAD]"));
  return result;
}

void Note(State& s, uint64_t atPs, const std::string& text) {
  WriteLine(s, atPs, ProtocolDecode::NOTE, text);
}

void Reset(State& s) {
  for (Stream& stream : s.streams) stream = Stream();
}

}  // namespace ProtocolTrace
