// The ports job on a system tree the test builds (sysfs entries, device
// nodes and stable links under GPS_FW_UPDATE_TEST_SYSTEM_ROOT): what it
// lists, that it sends nothing unless asked, --probe finding the emulated
// chip behind one of the links and leaving it in its boot ROM, and the
// probe keeping to the ports' locks as the updates do.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/app/board_fixture.h"
#include "tests/app/terminal_fixture.h"

namespace {

using nlohmann::json;

// A system tree: each port a sysfs class entry whose device leads into
// the devices tree, with its driver and, on USB, the USB device's files
// above it; device nodes under dev/.
struct SystemTree {
  std::string root;
  explicit SystemTree(const std::string& at) : root(at) { Folder("sys/class/tty"); }
  void Folder(const std::string& path) const { std::system(("mkdir -p '" + root + "/" + path + "'").c_str()); }
  void File(const std::string& path, const std::string& text) const { WriteFile(root + "/" + path, text + "\n"); }
  void Link(const std::string& path, const std::string& target) const {
    symlink(target.c_str(), (root + "/" + path).c_str());
  }
  // A port: its device folder (relative to sys/devices), its driver, and
  // a type file when given (a legacy UART port's).
  void Port(const std::string& name, const std::string& device, const std::string& driver,
            const std::string& type = "") const {
    Folder("sys/devices/" + device);
    Folder("sys/bus/drivers/" + driver);
    Link("sys/devices/" + device + "/driver", root + "/sys/bus/drivers/" + driver);
    Folder("sys/class/tty/" + name);
    Link("sys/class/tty/" + name + "/device", root + "/sys/devices/" + device);
    if (!type.empty()) File("sys/class/tty/" + name + "/type", type);
  }
  void Usb(const std::string& device, const char* vendor, const char* product, const char* maker, const char* name,
           const char* serial) const {
    File("sys/devices/" + device + "/idVendor", vendor);
    File("sys/devices/" + device + "/idProduct", product);
    File("sys/devices/" + device + "/manufacturer", maker);
    File("sys/devices/" + device + "/product", name);
    if (*serial) File("sys/devices/" + device + "/serial", serial);
  }
};

// The lock of a device as serial tools name it (the resolved path, after
// /dev/ or without its leading '/', '/' as '_'), holding a live process id.
void HoldLock(const std::string& device) {
  char* resolved = realpath(device.c_str(), nullptr);
  std::string name = resolved ? resolved : device;
  std::free(resolved);
  name.erase(0, name.compare(0, 5, "/dev/") == 0 ? 5 : 1);
  std::replace(name.begin(), name.end(), '/', '_');
  char pid[16];
  std::snprintf(pid, sizeof pid, "%10ld\n", long(getpid()));
  WriteFile(TestSupport::ScratchDir::Locks() + "/LCK.." + name, pid);
}

TEST(Ports, ListsWhatTheSystemKnowsAndProbesOnlyWhenAsked) {
  Board board("AM29LV800BB", 16);
  SystemTree tree(board.Path("system"));
  tree.Port("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0", "ftdi_sio");
  tree.Usb("usb1/1-1", "0403", "6001", "FTDI", "FT232R USB UART", "A12345");
  tree.Port("ttyACM0", "usb1/1-2/1-2:1.0", "cdc_acm");
  tree.Usb("usb1/1-2", "2341", "0043", "Arduino", "Uno", "");
  tree.Port("ttyS0", "platform/serial8250", "serial8250", "4");
  tree.Port("ttyS1", "platform/serial8250", "serial8250", "0");  // no UART there
  tree.Folder("sys/class/tty/tty0");                             // a virtual terminal
  tree.Folder("dev/serial/by-id");
  tree.Link("dev/ttyUSB0", ChipSim::HostPath(board.chip.get()));  // the emulated chip
  tree.File("dev/ttyACM0", "");
  tree.File("dev/ttyS0", "");
  tree.Link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0", "../../ttyUSB0");
  HoldLock(tree.root + "/dev/ttyACM0");
  std::vector<std::string> env = {"GPS_FW_UPDATE_TEST_SYSTEM_ROOT=" + tree.root};

  RunResult list = RunProgram(board.hh, {"ports", "--json"}, TIME_SCALE, true, env);
  ASSERT_EQ(list.status, 0) << list.errors;
  json report = json::parse(list.output, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << list.output;
  ASSERT_EQ(report["ports"].size(), 3u) << report.dump(2);
  const json& acm = report["ports"][0];
  const json& s0 = report["ports"][1];
  const json& usb = report["ports"][2];
  EXPECT_EQ(acm["device"], tree.root + "/dev/ttyACM0");
  EXPECT_EQ(acm["driver"], "cdc_acm");
  EXPECT_EQ(acm["usbVendor"], "2341");
  EXPECT_EQ(acm["serial"], "");
  EXPECT_NE(acm["heldBy"].get<std::string>().find("process " + std::to_string(getpid())), std::string::npos);
  EXPECT_EQ(s0["driver"], "serial8250");
  EXPECT_EQ(s0["usbVendor"], "");
  EXPECT_EQ(usb["device"], tree.root + "/dev/ttyUSB0");
  EXPECT_EQ(usb["driver"], "ftdi_sio");
  EXPECT_EQ(usb["usbVendor"], "0403");
  EXPECT_EQ(usb["usbProduct"], "6001");
  EXPECT_EQ(usb["manufacturer"], "FTDI");
  EXPECT_EQ(usb["product"], "FT232R USB UART");
  EXPECT_EQ(usb["serial"], "A12345");
  EXPECT_EQ(usb["links"], json::array({tree.root + "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0"}));
  EXPECT_EQ(usb["heldBy"], "");
  EXPECT_EQ(usb.count("probe"), 0u);
  EXPECT_EQ(ChipSim::LineBytes(board.chip.get()), 0u) << "the listing put something on the line";

  RunResult probed = RunProgram(board.hh, {"ports", "--probe"}, TIME_SCALE, true, env);
  EXPECT_EQ(probed.status, 0) << probed.errors;
  EXPECT_NE(probed.output.find(tree.root +
                               "/dev/ttyUSB0: ftdi_sio, USB 0403:6001 FTDI FT232R USB UART, serial "
                               "A12345\n    " +
                               tree.root + "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0\n" +
                               "    probe: chip family 0x30, variant 0"),
            std::string::npos)
      << probed.output;
  EXPECT_NE(probed.output.find("    probe: not probed: in use"), std::string::npos) << probed.output;
  EXPECT_NE(probed.output.find("    probe: no chip answered (ERR_PORT"), std::string::npos) << probed.output;
  EXPECT_TRUE(TestSupport::ReachesBootRom(board.chip.get())) << "the chip was not left in its boot ROM";
  RunResult info = board.Run({"info"});  // the chip as found: the next job connects as ever
  EXPECT_EQ(info.status, 0) << info.errors;

  RunResult misplaced = RunProgram(board.hh, {"info", "--probe"}, TIME_SCALE, true, env);
  EXPECT_EQ(misplaced.status, 2);
  EXPECT_NE(misplaced.errors.find("--probe applies to the job 'ports' only"), std::string::npos) << misplaced.errors;
}

// A one-port system tree whose ttyUSB0 leads to device.
std::vector<std::string> OnePortTree(const SystemTree& tree, const std::string& device) {
  tree.Port("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0", "ftdi_sio");
  tree.Folder("dev");
  tree.Link("dev/ttyUSB0", device);
  return {"GPS_FW_UPDATE_TEST_SYSTEM_ROOT=" + tree.root};
}

// An update waiting at its prompt holds the port's lock: the probe skips
// the port, naming the update, and sends it nothing; the update then runs
// as if the probe had never been.
TEST(Ports, TheProbeSkipsAPortARunningUpdateHolds) {
  Bytes image = TestImage(4096);
  Board board("AM29LV800BB", 16);
  WriteFile(board.hh.Firmware(), SRecords(image));
  SystemTree tree(board.Path("system"));
  std::vector<std::string> env = OnePortTree(tree, ChipSim::HostPath(board.chip.get()));
  Terminal update(board.hh, {"--root", board.hh.root, "--port", tree.root + "/dev/ttyUSB0"}, "", TIME_SCALE);
  ASSERT_TRUE(update.WaitFor("Press Enter (or type y) to start")) << update.screen;

  RunResult probed = RunProgram(board.hh, {"ports", "--probe", "--json"}, TIME_SCALE, true, env);
  ASSERT_EQ(probed.status, 0) << probed.errors;
  json report = json::parse(probed.output, nullptr, false);
  ASSERT_EQ(report["ports"].size(), 1u) << probed.output;
  const json& probe = report["ports"][0]["probe"];
  EXPECT_EQ(probe["answered"], false) << probe.dump();
  EXPECT_EQ(probe["skipped"], "in use") << probe.dump();
  std::string holder = "process " + std::to_string(update.pid) + " (gps-fw-update)";
  EXPECT_NE(probe["heldBy"].get<std::string>().find(holder), std::string::npos) << probe.dump();
  EXPECT_NE(probed.errors.find("    probe: not probed: in use, held by user "), std::string::npos) << probed.errors;
  EXPECT_EQ(ChipSim::LineBytes(board.chip.get()), 0u) << "the probe sent something to a held port";

  update.Type("y\n");
  EXPECT_EQ(update.Finish(), 0) << update.screen;
  Bytes flash = board.Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "the update did not program the image";
}

// While the probe asks a port, it holds the port's lock as an update
// would, so that no update starts on the port in the middle; the lock
// goes when the probe is done. The port is a line the test holds and
// never answers on.
TEST(Ports, TheProbeHoldsThePortsLockWhileItAsks) {
  Handheld hh;
  SystemTree tree(hh.root + "/system");
  int line = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_TRUE(line >= 0 && grantpt(line) == 0 && unlockpt(line) == 0);
  std::string device = ptsname(line);
  std::vector<std::string> env = OnePortTree(tree, device);
  std::string lock = TestSupport::ScratchDir::Locks() + "/LCK.." + device.substr(5);
  std::replace(lock.begin() + lock.rfind("LCK.."), lock.end(), '/', '_');

  RunResult probed;
  std::thread probe([&] { probed = RunProgram(hh, {"ports", "--probe", "--json"}, "0.05", true, env); });
  pollfd sent = {line, POLLIN, 0};
  bool asked = poll(&sent, 1, 60000) == 1;
  std::string held = ReadFile(lock);  // the probe's process id, while it waits for an answer
  probe.join();
  close(line);
  ASSERT_TRUE(asked) << "the probe sent nothing";
  ASSERT_EQ(probed.status, 0) << probed.errors;
  json report = json::parse(probed.output, nullptr, false);
  ASSERT_EQ(report["ports"].size(), 1u) << probed.output;
  EXPECT_EQ(report["ports"][0]["probe"]["answered"], false) << probed.output;
  EXPECT_EQ(report["ports"][0]["heldBy"], "") << probed.output;  // free when listed
  long pid = std::strtol(held.c_str(), nullptr, 10);
  EXPECT_GT(pid, 0) << "no lock while the probe asked: '" << held << "'";
  EXPECT_NE(pid, long(getpid()));
  EXPECT_NE(access(lock.c_str(), F_OK), 0) << "the probe left its lock behind";
}

}  // namespace
