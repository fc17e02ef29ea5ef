// The serial port: one process-wide device, opened with fixed settings and
// given back as it was found.
#include "link/serial_port.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

// The line flags the port decides: no CTS or DSR output flow, no XON/XOFF
// either way, DTR and RTS on. Every other flag stays as found.
const uint32_t LINE_FLAGS_CLEAR = Platform::SERIAL_OUT_CTS_FLOW | Platform::SERIAL_OUT_DSR_FLOW |
                                  Platform::SERIAL_DTR_CONTROL_MASK | Platform::SERIAL_OUT_XON |
                                  Platform::SERIAL_IN_XON | Platform::SERIAL_RTS_CONTROL_MASK;
const uint32_t LINE_FLAGS_SET = Platform::SERIAL_CONTROL_ON << Platform::SERIAL_DTR_CONTROL_SHIFT |
                                Platform::SERIAL_CONTROL_ON << Platform::SERIAL_RTS_CONTROL_SHIFT;
const uint32_t PURGE_ALL =
    Platform::SERIAL_ABORT_TX | Platform::SERIAL_ABORT_RX | Platform::SERIAL_CLEAR_TX | Platform::SERIAL_CLEAR_RX;

Platform::SerialHandle gHandle = Platform::SERIAL_INVALID;
Platform::SerialTimeouts gSavedTimeouts;
Platform::SerialTimeouts gActiveTimeouts;
Platform::SerialLineSettings gSavedLine;
Platform::SerialLineSettings gActiveLine;
bool gLineRead = false;  // gSavedLine holds what the port had

// Puts back the time-outs and, when they could be read, the line settings
// found at open.
void Restore() {
  Platform::SerialSetTimeouts(gHandle, gSavedTimeouts);
  if (gLineRead) Platform::SerialSetLine(gHandle, gSavedLine);
}

// Gives the device back after a failed open: whatever was applied is put
// back, so a later open finds the device as it was.
uint32_t FailOpen(SerialPort::Fault fault) {
  SerialPort::LastFault = fault;
  Restore();
  Platform::SerialClose(gHandle);
  gHandle = Platform::SERIAL_INVALID;
  return 0;
}

}  // namespace

SerialPort::Fault SerialPort::LastFault = SerialPort::FAULT_NONE;

uint32_t SerialPort::Open(const char* portName, uint32_t speed) {
  char device[PORT_NAME_MAX + 2];
  LastFault = FAULT_OPEN;
  if (std::strlen(portName) > PORT_NAME_MAX) return 0;
  std::snprintf(device, sizeof device, "%s:", portName);
  Platform::SerialHandle h = Platform::SerialOpen(device);
  if (h == Platform::SERIAL_INVALID) return 0;
  LastFault = FAULT_NONE;
  gHandle = h;
  Platform::SerialGetTimeouts(h, &gSavedTimeouts);
  gActiveTimeouts = gSavedTimeouts;
  gActiveTimeouts.readInterval = READ_INTERVAL;
  gActiveTimeouts.readTotalMultiplier = READ_TOTAL_MULTIPLIER;
  gActiveTimeouts.readTotalConstant = READ_TOTAL_CONSTANT;
  Platform::SerialSetTimeouts(h, gActiveTimeouts);
  // Line settings that cannot be read are set up from an empty record, and
  // the apply decides whether the port takes them.
  gSavedLine = Platform::SerialLineSettings{};
  gLineRead = Platform::SerialGetLine(h, &gSavedLine);
  gActiveLine = gSavedLine;
  gActiveLine.speed = speed;
  gActiveLine.byteSize = 8;
  gActiveLine.parity = 0;
  gActiveLine.stopBits = 0;
  gActiveLine.flags = (gActiveLine.flags & ~LINE_FLAGS_CLEAR) | LINE_FLAGS_SET;
  if (!Platform::SerialSetLine(h, gActiveLine)) return FailOpen(FAULT_SETTINGS);
  if (!Platform::SerialPurge(h, PURGE_ALL)) return FailOpen(FAULT_PURGE);
  return 1;
}

uint32_t SerialPort::SetSpeed(uint32_t speed) {
  if (speed == gActiveLine.speed) return 1;
  gActiveLine.speed = speed;
  if (Platform::SerialSetLine(gHandle, gActiveLine)) return 1;
  LastFault = FAULT_SPEED;
  return 0;
}

uint32_t SerialPort::Read(uint8_t* buffer, uint32_t count, uint32_t* got) {
  return Platform::SerialRead(gHandle, buffer, count, got) ? 1 : 0;
}

uint32_t SerialPort::Write(const uint8_t* buffer, uint32_t count, uint32_t* put) {
  return Platform::SerialWrite(gHandle, buffer, count, put) ? 1 : 0;
}

void SerialPort::Close() {
  Restore();
  Platform::SerialClose(gHandle);
  gHandle = Platform::SERIAL_INVALID;
}
