#pragma once
// The host's protocol trace: when a trace stream is set, every frame and
// answer byte the packet link sends or receives is written as one line in
// the protocol decoder's words, the same lines the emulator's trace shows,
// with the time since the trace began.
#include <cstdint>
#include <cstdio>

namespace LinkTrace {

// Starts writing to stream (nullptr stops). The caller keeps it open.
void SetStream(FILE* stream);
// A frame's payload and whether its checksum was good; hostToChip tells
// the direction.
void Frame(bool hostToChip, const uint8_t* payload, uint32_t n, bool checksumGood);
// The answer byte that followed a frame sent in the other direction.
void Answer(bool hostToChip, uint8_t byte);

}  // namespace LinkTrace
