#pragma once
// The system calls that only the handheld (Windows CE) has, declared here
// with what this program needs of them: the kernel I/O control that
// switches the GPS chip's update mode, and the power requirement that keeps
// the handheld from suspending. On CE they are the system's own (coredll);
// on desktop Windows, which has none of them, handheld_desktop.cpp stands in
// and records each call, so that tests can read the sequence.
#include <windows.h>

extern "C" {

// Passes code with the input buffer to the platform's kernel (OAL).
BOOL KernelIoControl(DWORD code, LPVOID input, DWORD inputSize, LPVOID output, DWORD outputSize, LPDWORD bytesReturned);

// Asks the power manager to hold device (such as "BKL1:") at least in
// state (0: full power); the handle returned releases the requirement.
HANDLE SetPowerRequirement(PVOID device, int state, ULONG deviceFlags, PVOID systemState, ULONG stateFlags);
DWORD ReleasePowerRequirement(HANDLE requirement);

}  // extern "C"

#ifndef _WIN32_WCE
namespace Handheld {
// Appends one line (printf-style) to the call record, the file named by
// GPS_HANDHELD_CALL_RECORD, when that variable is set; else does nothing.
void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace Handheld
#endif
