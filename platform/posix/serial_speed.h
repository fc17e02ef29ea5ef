#pragma once
// Line speeds the termios constants do not name, through Linux's termios2
// interface (BOTHER). A separate file: its kernel header and <termios.h>
// cannot be included together.
#include <cstdint>

namespace SerialSpeed {
// Sets both directions of the open terminal fd to baud; false where the
// system has no such interface or refuses the rate.
bool SetAny(int fd, uint32_t baud);
// The output speed of fd in baud; 0 when unknown.
uint32_t GetAny(int fd);
}  // namespace SerialSpeed
