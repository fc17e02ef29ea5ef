// The machine's serial ports on Linux, as the system describes them: each
// entry of /sys/class/tty with a device behind it, its driver and, for a
// port on USB, the USB device's ids and texts; the stable names of
// /dev/serial/by-id that lead to it; and who holds its lock. Nothing is
// opened but sysfs files.
#include "platform/platform.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Test-only: the folder standing for "/" when the ports are listed, so
// that a test can build its own sysfs tree and device links.
const char SYSTEM_ROOT_VARIABLE[] = "GPS_FW_UPDATE_TEST_SYSTEM_ROOT";

std::string SystemRoot() {
  const char* root = std::getenv(SYSTEM_ROOT_VARIABLE);
  return root ? root : "";
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The first line of a sysfs file; "" when there is none.
std::string FirstLine(const std::string& path) {
  std::string line;
  std::getline(std::ifstream(path), line);
  return line;
}

// The last component of where a link leads; "" when path is no link.
std::string LinkName(const std::string& path) {
  char target[PATH_MAX];
  ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return "";
  std::string t(target, size_t(n));
  return t.substr(t.find_last_of('/') + 1);
}

std::string Canonical(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  std::string out = resolved ? resolved : "";
  std::free(resolved);
  return out;
}

// The USB device above a port's device folder: the nearest folder up the
// tree with an idVendor file, its ids and texts into *port.
void DescribeUsb(const std::string& deviceFolder, const std::string& stop, Platform::SerialPortInfo* port) {
  for (std::string at = deviceFolder; at.size() > stop.size(); at = at.substr(0, at.find_last_of('/'))) {
    std::string vendor = FirstLine(at + "/idVendor");
    if (vendor.empty()) continue;
    port->usbVendor = vendor;
    port->usbProduct = FirstLine(at + "/idProduct");
    port->manufacturer = FirstLine(at + "/manufacturer");
    port->product = FirstLine(at + "/product");
    port->serialNumber = FirstLine(at + "/serial");
    return;
  }
}

}  // namespace

std::vector<Platform::SerialPortInfo> Platform::ListSerialPorts(const char* guardName) {
  std::string root = SystemRoot();
  std::string classFolder = root + "/sys/class/tty";
  std::string sysRoot = Canonical(root + "/sys");
  std::vector<SerialPortInfo> ports;
  for (const std::string& name : Entries(classFolder)) {
    std::string entry = classFolder + "/" + name;
    std::string deviceFolder = Canonical(entry + "/device");
    if (deviceFolder.empty()) continue;  // a virtual terminal: no device behind it
    // A legacy UART port the system found no UART at reads type 0.
    std::string type = FirstLine(entry + "/type");
    if (type == "0") continue;
    SerialPortInfo port;
    port.device = root + "/dev/" + name;
    port.driver = LinkName(entry + "/device/driver");
    DescribeUsb(deviceFolder, sysRoot, &port);
    port.holder = SerialPortHolder(guardName, port.device.c_str());
    ports.push_back(port);
  }
  std::string byId = root + "/dev/serial/by-id";
  for (const std::string& link : Entries(byId)) {
    std::string target = Canonical(byId + "/" + link);
    for (SerialPortInfo& port : ports) {
      if (Canonical(port.device) == target && !target.empty()) port.links.push_back(byId + "/" + link);
    }
  }
  return ports;
}
