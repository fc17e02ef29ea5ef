// The host's protocol trace over the shared protocol decoder.
#include "link/link_trace.h"

#include <chrono>
#include <string>
#include <vector>

#include "protocol/protocol_decode.h"

namespace {

// Writes link traffic as timed text lines, worded by ProtocolDecode. SetStream sets the stream and
// the zero point of the times; while the stream is null, Frame and Answer do nothing.
FILE* gStream = nullptr;
std::chrono::steady_clock::time_point gStart;

void WriteLine(bool hostToChip, const std::string& text) {
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - gStart).count();
  const char* direction = hostToChip ? ProtocolDecode::HOST_TO_CHIP : ProtocolDecode::CHIP_TO_HOST;
  std::fputs(ProtocolDecode::TraceLine(ms, direction, text).c_str(), gStream);
  // Flushed line by line, so the trace is complete up to the last event even if the program stops
  // abruptly.
  std::fflush(gStream);
}

}  // namespace

void LinkTrace::SetStream(FILE* stream) {
  gStream = stream;
  gStart = std::chrono::steady_clock::now();
}

void LinkTrace::Frame(bool hostToChip, const uint8_t* payload, uint32_t n, bool checksumGood) {
  // Tested first, so that no payload is decoded while tracing is off.
  if (!gStream) return;
  std::string text = ProtocolDecode::Describe(std::vector<uint8_t>(payload, payload + n));
  WriteLine(hostToChip, "frame " + text + (checksumGood ? "" : " [checksum BAD]"));
}

void LinkTrace::Answer(bool hostToChip, uint8_t byte) {
  if (gStream) WriteLine(hostToChip, ProtocolDecode::AnswerText(byte));
}
