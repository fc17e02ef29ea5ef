// The serial port on Win32: the device opened with CreateFileW, its
// time-outs and line settings read and applied as COMMTIMEOUTS and DCB
// records, bytes moved with ReadFile and WriteFile. The system applies the
// read time-outs itself, so a read here is one ReadFile.
#include "platform/platform.h"

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/wide_text.h"

namespace {

// Room for a device name: the port name (at most 78 characters), ":" or
// the desktop prefix, and the terminator.
const size_t DEVICE_CAPACITY = 80 + 4;
const char DESKTOP_DEVICE_PREFIX[] = "\\\\.\\";

// The DCB's flag word (fBinary to fAbortOnError) follows DCBlength and
// BaudRate; its bits are the handheld's flag word bit for bit.
const size_t DCB_FLAGS_OFFSET = 2 * sizeof(DWORD);
static_assert(offsetof(DCB, wReserved) == DCB_FLAGS_OFFSET + sizeof(DWORD), "DCB flag word not where expected");
static_assert(Platform::SERIAL_ABORT_TX == PURGE_TXABORT && Platform::SERIAL_ABORT_RX == PURGE_RXABORT &&
                  Platform::SERIAL_CLEAR_TX == PURGE_TXCLEAR && Platform::SERIAL_CLEAR_RX == PURGE_RXCLEAR,
              "purge flags differ from the system's");

HANDLE gHandle = INVALID_HANDLE_VALUE;
// The line-settings record as found at open. Every record applied starts
// from it, so that the fields this layer does not model stay as found.
DCB gFound;
std::string gPortOverride;
char gSerialError[160] = "";

// Records why a serial operation failed: reason, or the system's words for
// GetLastError() when reason is nullptr. Gives false for the caller to return.
bool SerialFailed(const char* reason) {
  DWORD code = GetLastError();
  if (reason) {
    std::snprintf(gSerialError, sizeof gSerialError, "%s", reason);
    return false;
  }
  WideText::SystemErrorText(code, gSerialError, sizeof gSerialError);
  return false;
}

bool IsOpen(Platform::SerialHandle h) {
  return gHandle != INVALID_HANDLE_VALUE && h == Platform::SerialHandle(gHandle);
}

uint32_t FlagWord(const DCB& dcb) {
  uint32_t flags;
  std::memcpy(&flags, reinterpret_cast<const char*>(&dcb) + DCB_FLAGS_OFFSET, sizeof flags);
  return flags;
}

void SetFlagWord(DCB* dcb, uint32_t flags) {
  std::memcpy(reinterpret_cast<char*>(dcb) + DCB_FLAGS_OFFSET, &flags, sizeof flags);
}

// The name CreateFileW takes for the handheld's device name ("COM8:"): the
// same on Windows CE; on desktop Windows the port name in the device
// namespace ("\\.\COM8"), which also reaches ports above COM9.
bool DeviceFileName(const char* deviceName, wchar_t* out, size_t capacity) {
#ifdef _WIN32_WCE
  return WideText::FromNarrow(deviceName, out, capacity);
#else
  std::string name = deviceName;
  if (!name.empty() && name.back() == ':') name.pop_back();
  if (name.compare(0, sizeof DESKTOP_DEVICE_PREFIX - 1, DESKTOP_DEVICE_PREFIX) != 0) {
    name = DESKTOP_DEVICE_PREFIX + name;
  }
  return WideText::FromNarrow(name.c_str(), out, capacity);
#endif
}

}  // namespace

const char* Platform::SerialErrorText() {
  return gSerialError;
}

void Platform::SetSerialDevice(const char* portName) {
  gPortOverride = portName ? portName : "";
}

const char* Platform::SerialPortName(const char* portName) {
  return gPortOverride.empty() || std::strcmp(portName, "COM8") != 0 ? portName : gPortOverride.c_str();
}

Platform::SerialHandle Platform::SerialOpen(const char* deviceName) {
  wchar_t file[DEVICE_CAPACITY];
  if (gHandle != INVALID_HANDLE_VALUE) return SerialFailed("a port is open already"), SERIAL_INVALID;
  if (!DeviceFileName(deviceName, file, DEVICE_CAPACITY))
    return SerialFailed("the port name is not valid"), SERIAL_INVALID;
  HANDLE h = CreateFileW(file, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SerialFailed(nullptr), SERIAL_INVALID;
  gHandle = h;
  std::memset(&gFound, 0, sizeof gFound);
  gFound.DCBlength = sizeof gFound;
  return SerialHandle(h);
}

bool Platform::SerialGetTimeouts(SerialHandle h, SerialTimeouts* timeouts) {
  COMMTIMEOUTS t;
  if (!IsOpen(h) || !GetCommTimeouts(gHandle, &t)) return false;
  *timeouts = {t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
               t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
  return true;
}

bool Platform::SerialSetTimeouts(SerialHandle h, const SerialTimeouts& timeouts) {
  COMMTIMEOUTS t = {timeouts.readInterval, timeouts.readTotalMultiplier, timeouts.readTotalConstant,
                    timeouts.writeTotalMultiplier, timeouts.writeTotalConstant};
  if (!IsOpen(h)) return SerialFailed("the port is not open");
  return SetCommTimeouts(gHandle, &t) || SerialFailed(nullptr);
}

bool Platform::SerialGetLine(SerialHandle h, SerialLineSettings* line) {
  if (!IsOpen(h)) return SerialFailed("the port is not open");
  if (!GetCommState(gHandle, &gFound)) return SerialFailed(nullptr);
  *line = {gFound.BaudRate, gFound.ByteSize, gFound.Parity, gFound.StopBits, FlagWord(gFound)};
  return true;
}

bool Platform::SerialSetLine(SerialHandle h, const SerialLineSettings& line) {
  if (!IsOpen(h)) return SerialFailed("the port is not open");
  DCB dcb = gFound;
  dcb.BaudRate = line.speed;
  dcb.ByteSize = line.byteSize;
  dcb.Parity = line.parity;
  dcb.StopBits = line.stopBits;
  SetFlagWord(&dcb, line.flags);
  return SetCommState(gHandle, &dcb) || SerialFailed(nullptr);
}

bool Platform::SerialPurge(SerialHandle h, uint32_t flags) {
  if (!IsOpen(h)) return SerialFailed("the port is not open");
  return PurgeComm(gHandle, flags) || SerialFailed(nullptr);
}

bool Platform::SerialRead(SerialHandle h, void* buffer, uint32_t count, uint32_t* got) {
  DWORD n = 0;
  bool ok = IsOpen(h) && ReadFile(gHandle, buffer, count, &n, nullptr);
  *got = n;
  return ok;
}

bool Platform::SerialWrite(SerialHandle h, const void* buffer, uint32_t count, uint32_t* put) {
  DWORD n = 0;
  bool ok = IsOpen(h) && WriteFile(gHandle, buffer, count, &n, nullptr);
  *put = n;
  return ok;
}

void Platform::SerialClose(SerialHandle h) {
  if (!IsOpen(h)) return;
  CloseHandle(gHandle);
  gHandle = INVALID_HANDLE_VALUE;
}
