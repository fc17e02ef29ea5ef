// The platform services on Win32 other than the serial port and the user
// messages (message_boxes_win32.cpp for the handheld program, the console
// text for the console program): a named mutex for the single instance, a
// system thread for the worker, the shell's Programs folder, and the
// handheld's own calls (handheld.h). Text crosses into the system calls as
// wide text.
#include "platform/platform.h"

#include <windows.h>
#include <shlobj.h>
// The platform's DeleteFile is Platform::DeleteFile here; the system's is
// called by its wide name.
#undef DeleteFile

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/handheld.h"
#include "platform/win32/wide_text.h"

namespace {

// The device whose full-power requirement holds the handheld awake, and the
// flag saying that it is named by its device name.
const wchar_t KEEP_AWAKE_DEVICE[] = L"BKL1:";
const ULONG POWER_NAME = 0x00000001;
// The Programs folder under a root folder given by the console program.
const char ROOT_PROGRAMS_FOLDER[] = "\\Windows\\Start Menu\\Programs";
// Room for the GPS control command line: the command, quotes and argument.
const size_t COMMAND_LINE_CAPACITY = 1024;

std::atomic<double> gTimeScale{1.0};
std::string gRoot;        // empty: the handheld's own root (the system drive)
std::string gGpsControl;  // empty: the kernel I/O control itself
void (*gWorkerEntry)() = nullptr;

DWORD WINAPI WorkerThread(LPVOID) {
  gWorkerEntry();
  return 0;
}

// Runs the GPS control command with one argument and waits for it. The
// command is started directly (found on the path), never through a shell.
void RunGpsControl(uint32_t value) {
  char line[COMMAND_LINE_CAPACITY];
  wchar_t wideLine[COMMAND_LINE_CAPACITY];
  int n = std::snprintf(line, sizeof line, "\"%s\" %u", gGpsControl.c_str(), value);
  if (n < 0 || size_t(n) >= sizeof line || !WideText::FromNarrow(line, wideLine, COMMAND_LINE_CAPACITY)) return;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, wideLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return;
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace

void Platform::SetRoot(const char* directory) { gRoot = directory ? directory : ""; }
void Platform::SetGpsControlCommand(const char* command) { gGpsControl = command ? command : ""; }

// ---- Time ---------------------------------------------------------------

void Platform::SetTimeScale(double scale) { gTimeScale.store(scale); }
double Platform::TimeScale() { return gTimeScale.load(); }

void Platform::Sleep(uint32_t milliseconds) { ::Sleep(DWORD(milliseconds * gTimeScale.load())); }

// ---- Single instance ----------------------------------------------------

// The mutex is created unowned; its existence is the guard. The handle is
// kept until the process ends, which releases the name.
Platform::GuardResult Platform::CreateInstanceGuard(const char* name) {
  static HANDLE mutex = nullptr;
  wchar_t wideName[MAX_PATH];
  if (mutex) return GUARD_OWNED;
  if (!WideText::FromNarrow(name, wideName, MAX_PATH)) return GUARD_ERROR;
  HANDLE h = CreateMutexW(nullptr, FALSE, wideName);
  if (!h) return GUARD_ERROR;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return GUARD_ALREADY_RUNNING;
  }
  mutex = h;
  return GUARD_OWNED;
}

// ---- Worker and power ---------------------------------------------------

// One worker per process: the entry is kept for the thread to call, and the
// thread's handle is left to the process end.
void Platform::StartWorker(void (*entry)()) {
  gWorkerEntry = entry;
  CreateThread(nullptr, 0, WorkerThread, nullptr, 0, nullptr);
}

// The request is a power requirement in the state given (0: full power);
// its handle is the token.
uint32_t Platform::KeepAwakeRequest(uint32_t value) {
  HANDLE h = SetPowerRequirement(const_cast<wchar_t*>(KEEP_AWAKE_DEVICE), int(value), POWER_NAME, nullptr, 0);
  return uint32_t(uintptr_t(h));
}

void Platform::KeepAwakeRelease(uint32_t token) { ReleasePowerRequirement(reinterpret_cast<HANDLE>(uintptr_t(token))); }

// With a GPS control command (console program) the command stands in for
// the GPS update mode control; otherwise the kernel is asked.
void Platform::KernelIoControl(uint32_t code, const void* input, uint32_t inputSize) {
  if (!gGpsControl.empty()) {
    uint32_t value;
    if (code != GPS_UPDATE_MODE_CONTROL || inputSize != sizeof value) return;
    std::memcpy(&value, input, sizeof value);
    RunGpsControl(value);
    return;
  }
  DWORD returned = 0;
  ::KernelIoControl(code, const_cast<void*>(input), inputSize, nullptr, 0, &returned);
}

// ---- Files --------------------------------------------------------------

bool Platform::ProgramsFolder(char* out, size_t capacity) {
  if (!gRoot.empty()) return size_t(std::snprintf(out, capacity, "%s", ROOT_PROGRAMS_FOLDER)) < capacity;
  wchar_t folder[PATH_CAPACITY];
  if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_PROGRAMS, FALSE)) return false;
  return WideText::ToNarrow(folder, out, capacity);
}

// A path from the root ("\Windows\...") lies under the root folder when one
// is set; otherwise it is the handheld's own path, which on desktop Windows
// is on the system drive wherever the program was started. Any other path
// is a local path already.
bool Platform::LocalPath(const char* handheldPath, char* out, size_t capacity) {
  std::string prefix;
  bool fromRoot = handheldPath[0] == '\\' && handheldPath[1] != '\\';
  if (fromRoot && !gRoot.empty()) prefix = gRoot;
#ifndef _WIN32_WCE
  wchar_t windows[MAX_PATH];
  if (fromRoot && gRoot.empty() && GetWindowsDirectoryW(windows, MAX_PATH) >= 2 && windows[1] == L':') {
    prefix = {char(windows[0]), ':'};
  }
#endif
  int n = std::snprintf(out, capacity, "%s%s", prefix.c_str(), handheldPath);
  return n >= 0 && size_t(n) < capacity;
}

void Platform::DeleteFile(const char* localPath) {
  wchar_t wide[PATH_CAPACITY];
  if (WideText::FromNarrow(localPath, wide, PATH_CAPACITY)) DeleteFileW(wide);
}
