// The console program's ports job under Wine. Wine's own SetupAPI lists no
// ports device and its DOS device queries do not see the prefix's COM
// links, so the test gives the prefix what a system with a USB serial
// adapter holds: a device of the ports class (friendly name, maker, driver
// service, hardware id, its COM name under Device Parameters) and its
// serial map entries. COM20, the adapter, is the emulator; COM21, known
// only to the map, is a line no chip answers on. The ports Wine itself
// makes for the machine's serial ports are turned to silent lines of the
// test's own before the probe, so that nothing reaches the machine's.
#include "tests/win32/wine_fixture.h"

#include <nlohmann/json.hpp>

namespace {

using namespace WineRig;
using nlohmann::json;

const char DEVICE_KEY[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_6001";
const char SERIAL_MAP[] = "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM";

bool WineCommandOk(const std::vector<std::string>& args, const Scratch& s) {
  std::vector<std::string> argv = {"wine"};
  argv.insert(argv.end(), args.begin(), args.end());
  Process p = Start(argv, {}, s.Path("reg.txt"));
  return Wait(&p, 30) == 0;
}

// A REG_MULTI_SZ value as the registry editor writes it (8-bit form).
std::string MultiText(const std::vector<std::string>& texts) {
  std::string hex = "hex(7):";
  char byte[4];
  for (const std::string& t : texts) {
    for (char c : t + '\0') {
      std::snprintf(byte, sizeof byte, "%02x,", (unsigned char)c);
      hex += byte;
    }
  }
  return hex + "00";
}

// The adapter's device and the serial map, set for the test's life.
struct SystemPorts {
  const Scratch& s;
  bool ok = false;
  explicit SystemPorts(const Scratch& scratch) : s(scratch) {
    std::string device = std::string(DEVICE_KEY) + "\\A12345";
    WriteFile(s.Path("ports.reg"),
              "REGEDIT4\r\n\r\n[" + device + "]\r\n" +
                  "\"ClassGUID\"=\"{4d36e978-e325-11ce-bfc1-08002be10318}\"\r\n"
                  "\"Class\"=\"Ports\"\r\n"
                  "\"FriendlyName\"=\"USB Serial Port (COM20)\"\r\n"
                  "\"Mfg\"=\"FTDI\"\r\n"
                  "\"Service\"=\"FTDIBUS\"\r\n"
                  "\"HardwareID\"=" +
                  MultiText({"USB\\VID_0403&PID_6001&REV_0600", "USB\\VID_0403&PID_6001"}) + "\r\n\r\n[" + device +
                  "\\Device Parameters]\r\n\"PortName\"=\"COM20\"\r\n\r\n[" + SERIAL_MAP +
                  "]\r\n\"\\\\Device\\\\VCP0\"=\"COM20\"\r\n\"\\\\Device\\\\Serial21\"=\"COM21\"\r\n");
    ok = WineCommandOk({"reg", "import", WindowsPath(s.Path("ports.reg"))}, s);
  }
  ~SystemPorts() {
    WineCommandOk({"reg", "delete", DEVICE_KEY, "/f"}, s);
    for (const char* value : {"\\Device\\VCP0", "\\Device\\Serial21"}) {
      WineCommandOk({"reg", "delete", SERIAL_MAP, "/v", value, "/f"}, s);
    }
  }
};

// A COM link of the prefix turned to a silent line for a while, then put
// back as it was.
struct Silenced {
  std::string link, was;
  std::unique_ptr<Pty> line;
  explicit Silenced(const std::string& port) : link(ComLink(port)) {
    char target[512];
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0) was.assign(target, size_t(n));
    line.reset(new Pty(port));
  }
  ~Silenced() {
    line.reset();
    if (!was.empty()) symlink(was.c_str(), link.c_str());
  }
};

// The ports of a report by device name.
json ByDevice(const json& report) {
  json ports = json::object();
  for (const json& port : report["ports"]) ports[port["device"].get<std::string>()] = port;
  return ports;
}

json Ports(const Scratch& s, const std::vector<std::string>& args) {
  RunResult r = RunWine("gps-fw-update.exe", args, {"GPS_FW_UPDATE_TEST_TIME_SCALE=0.2"}, s.Path("out.txt"));
  EXPECT_EQ(r.status, 0) << r.output;
  // The report is the last line; the words went to the error stream.
  size_t start = r.output.rfind("{\"job\"");
  json report = json::parse(start == std::string::npos ? "" : r.output.substr(start), nullptr, false);
  EXPECT_FALSE(report.is_discarded()) << r.output;
  return report.is_discarded() ? json::object() : report;
}

TEST(Win32Ports, ListsTheSystemsPortsWithFriendlyNamesAndProbesTheChip) {
  ASSERT_TRUE(SessionReady());
  Scratch s;
  SystemPorts system(s);
  ASSERT_TRUE(system.ok) << ReadFile(s.Path("reg.txt"));
  TestSupport::EmulatedChip chip(OnPort("COM20"));
  ASSERT_TRUE(chip);
  Pty silent("COM21");
  ASSERT_TRUE(silent.Ready());

  json listed = ByDevice(Ports(s, {"ports", "--json"}));
  ASSERT_TRUE(listed.contains("COM20") && listed.contains("COM21")) << listed.dump(2);
  // Everything the system knows of each, and no probe unless asked.
  json adapter = {{"device", "COM20"},      {"friendlyName", "USB Serial Port (COM20)"},
                  {"driver", "FTDIBUS"},    {"usbVendor", "0403"},
                  {"usbProduct", "6001"},   {"manufacturer", "FTDI"},
                  {"product", ""},          {"serial", "A12345"},
                  {"links", json::array()}, {"heldBy", ""}};
  json mapped = {{"device", "COM21"}, {"friendlyName", ""}, {"driver", "\\Device\\Serial21"},
                 {"usbVendor", ""},   {"usbProduct", ""},   {"manufacturer", ""},
                 {"product", ""},     {"serial", ""},       {"links", json::array()},
                 {"heldBy", ""}};
  EXPECT_EQ(listed["COM20"], adapter) << listed.dump(2);
  EXPECT_EQ(listed["COM21"], mapped) << listed.dump(2);
  EXPECT_EQ(silent.Read(1, 0.2), "") << "the listing put something on COM21";

  std::vector<std::unique_ptr<Silenced>> others;
  for (const auto& port : listed.items()) {
    if (port.key() != "COM20" && port.key() != "COM21") others.emplace_back(new Silenced(port.key()));
  }
  json probed = ByDevice(Ports(s, {"ports", "--probe", "--json"}));
  EXPECT_EQ(probed["COM20"]["probe"], json({{"answered", true}, {"chipId", 0x30}, {"variant", 0}})) << probed.dump(2);
  EXPECT_EQ(probed["COM21"]["probe"]["answered"], false) << probed.dump(2);
  EXPECT_EQ(probed["COM21"]["probe"]["result"], "ERR_UPLOAD") << probed.dump(2);  // the boot ROM never answered
  RunResult info = RunWine("gps-fw-update.exe", {"info", "--port", "COM20"}, {"GPS_FW_UPDATE_TEST_TIME_SCALE=0.2"},
                           s.Path("info.txt"));
  EXPECT_EQ(info.status, 0) << info.output;  // the chip was left in its boot ROM
  TestSupport::ExpectCleanEnd(chip.Finish());
}

}  // namespace
