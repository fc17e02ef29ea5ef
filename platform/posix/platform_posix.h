#pragma once
// What the POSIX platform layer's two halves share beyond platform.h: the
// scaled wait length.
#include <cstdint>

namespace PosixPlatform {
// Within the POSIX layer: the length of a wait of the given milliseconds
// under the time scale, in microseconds.
int64_t ScaledMicroseconds(uint64_t milliseconds);
}  // namespace PosixPlatform
