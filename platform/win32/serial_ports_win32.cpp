// The machine's serial ports on desktop Win32: the COM ports the system's
// serial map (HARDWARE\DEVICEMAP\SERIALCOMM) names, with the device each
// stands for, and whether another update holds its mutex. The handheld
// program lists no ports; a Windows CE build leaves this file out.
#include "platform/platform.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"

std::vector<Platform::SerialPortInfo> Platform::ListSerialPorts(const char* guardName) {
  std::vector<SerialPortInfo> ports;
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return ports;
  }
  const DWORD NAME_CAPACITY = 256, DATA_CAPACITY = 64;
  for (DWORD i = 0;; ++i) {
    wchar_t name[NAME_CAPACITY];
    wchar_t data[DATA_CAPACITY] = {};
    DWORD nameLength = NAME_CAPACITY, dataBytes = sizeof data - sizeof data[0], type = 0;
    LONG r = RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataBytes);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    char device[DATA_CAPACITY * 2], driver[NAME_CAPACITY * 2];
    if (!WideText::ToNarrow(data, device, sizeof device) || !WideText::ToNarrow(name, driver, sizeof driver)) continue;
    SerialPortInfo port;
    port.device = device;
    port.driver = driver;  // the system's device, such as \Device\Serial0
    port.holder = SerialPortHolder(guardName, device);
    ports.push_back(port);
  }
  RegCloseKey(key);
  std::sort(ports.begin(), ports.end(),
            [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.device < b.device; });
  return ports;
}
