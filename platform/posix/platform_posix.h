#pragma once
// What the POSIX platform layer offers beyond platform.h: the output
// streams (for tests) and the scaled wait length its two halves share.
#include <cstdint>
#include <cstdio>

namespace PosixPlatform {
// Where messages and progress go (default stdout) and where failures go
// (default stderr).
void SetStreams(FILE* out, FILE* err);

// Within the POSIX layer: the length of a wait of the given milliseconds
// under the time scale, in microseconds.
int64_t ScaledMicroseconds(uint64_t milliseconds);
}  // namespace PosixPlatform
