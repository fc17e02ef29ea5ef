#pragma once
// What the POSIX platform layer's two halves share beyond platform.h: the
// scaled wait and time-out lengths.
#include <cstdint>

namespace PosixPlatform {
// Within the POSIX layer: the length of a wait of the given milliseconds
// under the time scale, in microseconds.
int64_t ScaledMicroseconds(uint64_t milliseconds);
// The same for a serial time-out, under the line time scale when one is set.
int64_t LineScaledMicroseconds(uint64_t milliseconds);
}  // namespace PosixPlatform
