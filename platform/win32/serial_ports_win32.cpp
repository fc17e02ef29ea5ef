// The machine's serial ports on desktop Win32, one entry per COM name,
// from three places the system keeps them: the devices SetupAPI lists in
// the ports class and with the COM port interface (friendly name, maker,
// driver service, USB ids and serial number), the serial map
// (HARDWARE\DEVICEMAP\SERIALCOMM), and the COM names of the DOS device
// namespace (ports that neither of the others knows, such as Wine's
// dosdevices links). Whether another update holds each port's mutex comes
// with it. Nothing is opened. The handheld program lists no ports; its
// build leaves this file out.
#include "platform/platform.h"

#include <windows.h>

#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"

namespace {

// The ports device class and the COM port device interface.
const GUID PORTS_CLASS = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
const GUID COM_PORT_INTERFACE = {0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

const DWORD TEXT_CAPACITY = 512;  // characters, for any one name or property
const int MAX_COM_NUMBER = 255;   // the highest COM name the system hands out

std::string Narrow(const wchar_t* text) {
  char out[TEXT_CAPACITY * 2];
  return WideText::ToNarrow(text, out, sizeof out) ? out : "";
}

// "COM" and a number from 1 up, in any case: the names listed.
bool IsComName(const std::wstring& name) {
  if (name.size() < 4 || name.size() > 6 || _wcsnicmp(name.c_str(), L"COM", 3) != 0 || name[3] == L'0') return false;
  return std::all_of(name.begin() + 3, name.end(), [](wchar_t c) { return std::iswdigit(c); });
}

std::string Upper(std::string text) {
  for (char& c : text) c = char(std::toupper((unsigned char)c));
  return text;
}

// The entry for name in *ports, made when there is none.
Platform::SerialPortInfo& Entry(std::vector<Platform::SerialPortInfo>* ports, const std::string& name) {
  std::string device = Upper(name);
  for (Platform::SerialPortInfo& port : *ports) {
    if (port.device == device) return port;
  }
  ports->push_back(Platform::SerialPortInfo());
  ports->back().device = device;
  return ports->back();
}

// A text property of a listed device; "" when it has none.
std::string DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property) {
  wchar_t text[TEXT_CAPACITY] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, device, property, &type, reinterpret_cast<BYTE*>(text),
                                         sizeof text - sizeof text[0], nullptr) ||
      (type != REG_SZ && type != REG_MULTI_SZ)) {
    return "";
  }
  return Narrow(text);  // a list's first entry
}

// The COM name a listed device stands for (its "PortName"); "" when none.
std::wstring PortName(HDEVINFO set, SP_DEVINFO_DATA* device) {
  HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return L"";
  wchar_t name[TEXT_CAPACITY] = {};
  DWORD type = 0, bytes = sizeof name - sizeof name[0];
  LONG r = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &bytes);
  RegCloseKey(key);
  return r == ERROR_SUCCESS && type == REG_SZ ? name : L"";
}

// The four hex digits after key ("VID_", "PID_") in a hardware id such as
// USB\VID_0403&PID_6001&REV_0600; "" when it has none.
std::string IdAfter(const std::string& hardwareId, const char* key) {
  size_t at = Upper(hardwareId).find(key);
  if (at == std::string::npos || hardwareId.size() < at + 8) return "";
  std::string id = hardwareId.substr(at + 4, 4);
  return std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit((unsigned char)c) != 0; }) ? id : "";
}

// A USB device's serial number, the last part of its instance id
// (USB\VID_0403&PID_6001\A12345); "" when the system made that part up
// (it then holds '&') or the device is not on USB.
std::string UsbSerial(HDEVINFO set, SP_DEVINFO_DATA* device) {
  wchar_t id[TEXT_CAPACITY] = {};
  if (!SetupDiGetDeviceInstanceIdW(set, device, id, TEXT_CAPACITY, nullptr)) return "";
  std::string instance = Narrow(id);
  if (Upper(instance).compare(0, 4, "USB\\") != 0) return "";
  std::string last = instance.substr(instance.find_last_of('\\') + 1);
  return last.find('&') == std::string::npos ? last : "";
}

// The devices of one SetupAPI listing (flags: DIGCF_PRESENT, with
// DIGCF_DEVICEINTERFACE for an interface) that stand for a COM name.
void AddSetupDevices(const GUID& kind, DWORD flags, std::vector<Platform::SerialPortInfo>* ports) {
  HDEVINFO set = SetupDiGetClassDevsW(&kind, nullptr, nullptr, flags);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device;
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    std::wstring name = PortName(set, &device);
    if (!IsComName(name)) continue;
    Platform::SerialPortInfo& port = Entry(ports, Narrow(name.c_str()));
    port.friendlyName = DeviceProperty(set, &device, SPDRP_FRIENDLYNAME);
    port.manufacturer = DeviceProperty(set, &device, SPDRP_MFG);
    port.driver = DeviceProperty(set, &device, SPDRP_SERVICE);
    std::string hardwareId = DeviceProperty(set, &device, SPDRP_HARDWAREID);
    port.usbVendor = IdAfter(hardwareId, "VID_");
    port.usbProduct = port.usbVendor.empty() ? "" : IdAfter(hardwareId, "PID_");
    port.serialNumber = UsbSerial(set, &device);
  }
  SetupDiDestroyDeviceInfoList(set);
}

// The serial map: the system's device of each COM port (\Device\Serial0),
// kept as the driver where SetupAPI named none.
void AddSerialMap(std::vector<Platform::SerialPortInfo>* ports) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (DWORD i = 0;; ++i) {
    wchar_t name[TEXT_CAPACITY], data[TEXT_CAPACITY] = {};
    DWORD nameLength = TEXT_CAPACITY, dataBytes = sizeof data - sizeof data[0], type = 0;
    LONG r = RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataBytes);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ || !IsComName(data)) continue;
    Platform::SerialPortInfo& port = Entry(ports, Narrow(data));
    if (port.driver.empty()) port.driver = Narrow(name);
  }
  RegCloseKey(key);
}

// The COM names the DOS device namespace resolves, asked one by one (a
// listing of the namespace leaves out Wine's dosdevices links). What a
// name leads to (\Device\Serial0) is kept as the driver where none is
// known.
void AddDosDevices(std::vector<Platform::SerialPortInfo>* ports) {
  for (int number = 1; number <= MAX_COM_NUMBER; ++number) {
    wchar_t name[16], target[TEXT_CAPACITY] = {};
    swprintf(name, 16, L"COM%d", number);
    if (QueryDosDeviceW(name, target, TEXT_CAPACITY) == 0) continue;
    Platform::SerialPortInfo& port = Entry(ports, Narrow(name));
    if (port.driver.empty()) port.driver = Narrow(target);
  }
}

// COM2 before COM10.
bool ComOrder(const Platform::SerialPortInfo& a, const Platform::SerialPortInfo& b) {
  return a.device.size() != b.device.size() ? a.device.size() < b.device.size() : a.device < b.device;
}

}  // namespace

std::vector<Platform::SerialPortInfo> Platform::ListSerialPorts(const char* guardName) {
  std::vector<SerialPortInfo> ports;
  AddSetupDevices(PORTS_CLASS, DIGCF_PRESENT, &ports);
  AddSetupDevices(COM_PORT_INTERFACE, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, &ports);
  AddSerialMap(&ports);
  AddDosDevices(&ports);
  std::sort(ports.begin(), ports.end(), ComOrder);
  for (SerialPortInfo& port : ports) port.holder = SerialPortHolder(guardName, port.device.c_str());
  return ports;
}
