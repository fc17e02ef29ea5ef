// The ports job: the machine's serial ports with what the system knows of
// each and who holds its lock. Nothing goes to any port unless --probe
// asks; then each port whose lock can be taken is opened under it, its
// boot ROM given the loader at 38400 baud for the chip's id, and the
// connection ended (the agent's end of connection), so that the chip is
// back in its boot ROM.
#include <cstdio>
#include <string>
#include <vector>

#include "app/jobs.h"
#include "app/update_sequence.h"
#include "link/target_connection.h"
#include "platform/platform.h"

namespace {

// "ftdi_sio, USB 0403:6001 FTDI FT232R USB UART, serial A12345"; the
// friendly name first where the system gives one ("USB Serial Port (COM3),
// FTDIBUS, ...").
std::string Description(const Platform::SerialPortInfo& port) {
  std::string text = port.driver.empty() ? "driver unknown" : port.driver;
  if (!port.friendlyName.empty()) text = port.friendlyName + ", " + text;
  if (!port.usbVendor.empty()) {
    text += ", USB " + port.usbVendor + ":" + port.usbProduct;
    for (const std::string* s : {&port.manufacturer, &port.product}) {
      if (!s->empty()) text += " " + *s;
    }
    if (!port.serialNumber.empty()) text += ", serial " + port.serialNumber;
  }
  return text;
}

// Asks the boot ROM on device for the chip's id and ends the connection,
// holding the port's lock meanwhile, as an update does: a port whose lock
// another live process holds is skipped, and no update or other tool that
// keeps to the lock starts on it in the middle. The answer in words, and
// into *item.
std::string Probe(const Platform::SerialPortInfo& port, nlohmann::ordered_json* item) {
  Platform::PortLock lock(UpdateSequence::MUTEX_NAME, port.device.c_str());
  if (lock.result() == Platform::GUARD_ALREADY_RUNNING) {
    (*item)["probe"] = {{"answered", false}, {"skipped", "in use"}, {"heldBy", lock.holder()}};
    return "not probed: in use, " + lock.holder();
  }
  if (lock.result() == Platform::GUARD_ERROR) {
    (*item)["probe"] = {{"answered", false}, {"skipped", "lock"}, {"detail", lock.error()}};
    return "not probed: cannot take the port's lock: " + lock.error();
  }
  uint32_t r = TargetConnection::Open(port.device.c_str(), LOADER_SPEED);
  if (r != 0) {
    (*item)["probe"] = {{"answered", false}, {"result", LinkResultName(r)}};
    std::string why = r == ERR_PORT ? std::string(": ") + Platform::SerialErrorText() : "";
    return std::string("no chip answered (") + LinkResultName(r) + " while " +
           TargetConnection::StageText(TargetConnection::LastStage) + why + ")";
  }
  const TargetConnection::Connection chip = TargetConnection::Current;
  TargetConnection::Close();
  (*item)["probe"] = {{"answered", true}, {"chipId", chip.chipId}, {"variant", chip.variantFlag}};
  char text[64];
  std::snprintf(text, sizeof text, "chip family 0x%02X, variant %u", chip.chipId, chip.variantFlag);
  return text;
}

}  // namespace

JobOutcome Jobs::Ports(JobContext& context) {
  JobReport& report = context.report;
  std::vector<Platform::SerialPortInfo> ports = Platform::ListSerialPorts(UpdateSequence::MUTEX_NAME);
  if (ports.empty()) report.Say("No serial ports found.");
  for (const Platform::SerialPortInfo& port : ports) {
    nlohmann::ordered_json item = {{"device", port.device},         {"friendlyName", port.friendlyName},
                                   {"driver", port.driver},         {"usbVendor", port.usbVendor},
                                   {"usbProduct", port.usbProduct}, {"manufacturer", port.manufacturer},
                                   {"product", port.product},       {"serial", port.serialNumber},
                                   {"links", port.links},           {"heldBy", port.holder}};
    report.Say("%s: %s", port.device.c_str(), Description(port).c_str());
    for (const std::string& link : port.links) report.Say("    %s", link.c_str());
    if (!port.holder.empty()) report.Say("    in use: %s", port.holder.c_str());
    if (context.options.probe) {
      std::string answer = Probe(port, &item);
      report.Say("    probe: %s", answer.c_str());
    }
    report.Append("ports", item);
  }
  return JobOutcome::Done;
}
