#pragma once
// The one serial port to the GPS chip, with its fixed line settings and read
// time-outs. Results: 1 for success, 0 for failure.
#include <cstdint>

namespace SerialPort {
// Which part of the port's set-up failed last; Platform::SerialErrorText
// gives the operating system's reason.
enum Fault : uint32_t {
  FAULT_NONE,
  FAULT_OPEN,      // the device could not be opened
  FAULT_SETTINGS,  // the device refused the line settings
  FAULT_PURGE,     // the device could not be purged
  FAULT_SPEED,     // the device refused the new line speed
};
extern Fault LastFault;

// Read time-outs applied at open, in milliseconds.
const uint32_t READ_INTERVAL = 2000;
const uint32_t READ_TOTAL_MULTIPLIER = 4;
const uint32_t READ_TOTAL_CONSTANT = 2000;
// The longest port name: the device name (name and ":") must fit 80
// characters with its terminator.
const uint32_t PORT_NAME_MAX = 78;

// Opens portName (without its ":") at speed: 8N1, no flow control, DTR and
// RTS on, both directions purged. The settings found are saved for Close;
// a failed open puts them back and leaves the port closed. Line settings
// that cannot be read are not put back; the open then fails only when the
// port refuses the settings applied.
uint32_t Open(const char* portName, uint32_t speed);
// Changes the line speed; a speed already in force touches nothing.
uint32_t SetSpeed(uint32_t speed);
// The platform read: non-zero on success, *got the bytes read, fewer than
// count when a time-out ended the read.
uint32_t Read(uint8_t* buffer, uint32_t count, uint32_t* got);
uint32_t Write(const uint8_t* buffer, uint32_t count, uint32_t* put);
// Puts back the time-outs and line settings found at open and closes.
void Close();
}  // namespace SerialPort
