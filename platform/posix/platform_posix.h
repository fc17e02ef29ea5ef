#pragma once
// Settings of the POSIX platform layer that have no counterpart on the
// handheld. The POSIX entry point sets them from its command line; tests
// set them directly.
#include <cstdint>
#include <cstdio>

namespace PosixPlatform {
// The folder that stands for the handheld's root folder (default ".").
void SetRoot(const char* directory);
// The serial device that stands for the handheld's "COM8" (default /dev/ttyS7).
void SetSerialDevice(const char* path);
// The program run with the argument 1 or 0 to switch the GPS update mode;
// nullptr (the default) does nothing.
void SetGpsControlCommand(const char* command);
// True: the warning does not wait for Enter.
void SetAssumeYes(bool yes);
// Where messages and progress go (default stdout) and where failures go
// (default stderr).
void SetStreams(FILE* out, FILE* err);

// Within the POSIX layer: the length of a wait of the given milliseconds
// under the time scale, in microseconds.
int64_t ScaledMicroseconds(uint64_t milliseconds);
}  // namespace PosixPlatform
