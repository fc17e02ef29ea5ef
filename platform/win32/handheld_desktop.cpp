// Desktop Windows stand-ins for the handheld's own system calls: each call
// is recorded with its input and does nothing else, but that the power
// requirements are counted as held until released. The record is one line
// a call (line breaks within it escaped), appended in one write, so that
// the keep-awake worker and the main thread never interleave within a line.
#include "platform/win32/handheld.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

const wchar_t RECORD_VARIABLE[] = L"GPS_HANDHELD_CALL_RECORD";
const size_t LINE_CAPACITY = 600;

const size_t DEVICE_NAME_CAPACITY = 32;

// The power requirements taken and not yet released, by handle.
std::mutex gHeldLock;
std::vector<long> gHeld;
long gLastRequirement = 0;

}  // namespace

void Handheld::Record(const char* format, ...) {
  wchar_t path[MAX_PATH];
  DWORD pathLength = GetEnvironmentVariableW(RECORD_VARIABLE, path, MAX_PATH);
  if (pathLength == 0 || pathLength >= MAX_PATH) return;
  char text[LINE_CAPACITY];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  // Line breaks within the text are written as \r and \n.
  char line[2 * LINE_CAPACITY + 1];
  size_t length = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '\r' || *p == '\n') {
      line[length++] = '\\';
      line[length++] = *p == '\r' ? 'r' : 'n';
      continue;
    }
    line[length++] = *p;
  }
  line[length++] = '\n';
  HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD put = 0;
  WriteFile(f, line, DWORD(length), &put, nullptr);
  CloseHandle(f);
}

extern "C" BOOL KernelIoControl(DWORD code, LPVOID input, DWORD inputSize, LPVOID, DWORD, LPDWORD bytesReturned) {
  uint32_t value = 0;
  if (input && inputSize >= sizeof value) std::memcpy(&value, input, sizeof value);
  Handheld::Record("KernelIoControl 0x%08lX %lu %u", code, inputSize, value);
  if (bytesReturned) *bytesReturned = 0;
  return TRUE;
}

extern "C" void SystemIdleTimerReset(void) {
  Handheld::Record("SystemIdleTimerReset");
}

// Each requirement gets the next number as its handle, so that the record
// shows which release belongs to which request; the record also counts the
// requirements held, which a release of a handle that is not held (never
// given, or released already) refuses.
extern "C" HANDLE SetPowerRequirement(PVOID device, int state, ULONG, PVOID, ULONG) {
  char name[DEVICE_NAME_CAPACITY];
  WideCharToMultiByte(CP_ACP, 0, static_cast<const wchar_t*>(device), -1, name, sizeof name, nullptr, nullptr);
  std::lock_guard<std::mutex> lock(gHeldLock);
  gHeld.push_back(++gLastRequirement);
  Handheld::Record("SetPowerRequirement %s %d -> %ld (held %u)", name, state, gLastRequirement, unsigned(gHeld.size()));
  return reinterpret_cast<HANDLE>(intptr_t(gLastRequirement));
}

extern "C" DWORD ReleasePowerRequirement(HANDLE requirement) {
  long id = long(intptr_t(requirement));
  std::lock_guard<std::mutex> lock(gHeldLock);
  std::vector<long>::iterator held = std::find(gHeld.begin(), gHeld.end(), id);
  if (held == gHeld.end()) {
    Handheld::Record("ReleasePowerRequirement %ld refused: not held", id);
    return ERROR_INVALID_PARAMETER;
  }
  gHeld.erase(held);
  Handheld::Record("ReleasePowerRequirement %ld (held %u)", id, unsigned(gHeld.size()));
  return ERROR_SUCCESS;
}
