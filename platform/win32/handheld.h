#pragma once
// The system calls that only the handheld (Windows CE) has, declared here
// with what this program needs of them: the kernel I/O control that
// switches the GPS chip's update mode, the idle-timer reset and the power
// requirement that keep the handheld from suspending, and the shell's
// special-folder call under the name Windows CE exports it by. On CE they
// are the system's own (coredll); on desktop Windows, which has none of the
// first three, handheld_desktop.cpp stands in and records each call, so
// that tests can read the sequence.
#include <windows.h>

#include "platform/printf_format.h"

extern "C" {

// Passes code with the input buffer to the platform's kernel (OAL).
BOOL KernelIoControl(DWORD code, LPVOID input, DWORD inputSize, LPVOID output, DWORD outputSize, LPDWORD bytesReturned);

// Restarts the timer after which the system suspends when no user input
// has come.
void SystemIdleTimerReset(void);

// Asks the power manager to hold device (such as "BKL1:") at least in
// state (0: full power); the handle returned releases the requirement.
HANDLE SetPowerRequirement(PVOID device, int state, ULONG deviceFlags, PVOID systemState, ULONG stateFlags);
DWORD ReleasePowerRequirement(HANDLE requirement);

#ifdef _WIN32_WCE
// The special folder's path, wide, into a buffer of MAX_PATH characters.
// Windows CE has only this name (no W form) and no shlobj.h of the desktop.
BOOL SHGetSpecialFolderPath(HWND owner, LPWSTR path, int folder, BOOL create);
#endif

}  // extern "C"

#ifdef _WIN32_WCE
// The Start menu's Programs folder.
const int CSIDL_PROGRAMS = 0x0002;
#else
namespace Handheld {
// Appends one line (printf-style) to the call record, the file named by
// GPS_HANDHELD_CALL_RECORD, when that variable is set; else does nothing.
void Record(const char* format, ...) PRINTF_FORMAT(1, 2);
}  // namespace Handheld
#endif
