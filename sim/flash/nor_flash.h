#pragma once
// NOR flash parts as the emulated chip's bus sees them: the catalogue of
// parts, one state machine per x16 device, and a chip-select bus that puts one
// device on a 16-bit bus or two side by side on a 32-bit bus (or ordinary
// RAM, nothing, or a device that ignores every command). Timing runs on the
// caller's virtual clock, passed in nanoseconds with every access.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace NorFlash {

constexpr uint16_t PART_ERASE_SUSPEND = 0x1;
constexpr uint16_t PART_BLOCK_LOCK = 0x2;
constexpr uint16_t PART_NO_DQ5 = 0x4;
constexpr uint16_t PART_WAIT_READY = 0x8;

struct Region {
  uint32_t count;  // sectors
  uint32_t size;   // bytes each
};

struct Part {
  const char* name;
  const char* maker;
  uint16_t makerId;
  uint16_t deviceId;
  uint32_t size;    // bytes of one device
  char commandSet;  // 'A' unlock-cycle, 'I' status-register
  uint16_t flags;   // PART_*
  uint8_t regionCount;
  Region regions[6];  // lowest address first
  // Unlock-cycle parts whose datasheets offer unlock bypass: after 0xAA,
  // 0x55, 0x20 a program takes two cycles (0xA0, then address and data)
  // until 0x90, 0x00 leaves the mode.
  bool unlockBypass = false;
};

extern const Part PARTS[];
extern const int PART_COUNT;
const Part* FindPart(const std::string& name);  // nullptr when unknown

// Faults a device can be given.
struct DeviceFaults {
  bool stuck = false;
  uint32_t stuckWord = 0;    // word address in this device
  uint16_t stuckMask = 0;    // bits that stay 1 there
  bool eraseFails = false;   // erases end with the part's failure status
  uint32_t eraseHangMs = 0;  // erases stay busy at least this long in wall-clock time
};

struct Device;  // one x16 device's state record (flash_device.h)

enum class BusKind { Flash, Ram, None, Dead };

// One chip select's memory. Offsets are bytes from the chip select's base.
// It owns its devices (defined where the device record is complete).
struct Bus {
  Bus();
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  BusKind kind = BusKind::None;
  int width = 16;                             // 16 or 32 bits
  std::unique_ptr<Device> devices[2];         // [1] only on a 32-bit bus
  std::vector<uint8_t> ram;                   // BusKind::Ram / Dead content
};

// Builds a bus (over what it held); false (and *error) for an unknown part
// or a bad width.
// secondPart "" means the same part twice on a 32-bit bus. part may also be
// "ram" (keeps what is written), "none" (nothing answers) or "dead" (a device
// that ignores every command and reads its array); those have no secondPart.
bool BusInit(Bus& bus, const std::string& part, int width, const std::string& secondPart, std::string* error);
uint32_t BusSize(const Bus& bus);  // bytes the bus decodes (both devices together)
// A CPU access of 1, 2 or 4 bytes at a bus offset, at virtual time nowNs.
// On a 16-bit bus a 4-byte access is two cycles to consecutive words; on a
// 32-bit bus a 1- or 2-byte access reaches only the device it covers. A byte
// write to a flash device is a bus cycle with the byte on both lanes of the
// device's 16 bits, as the ARM7 drives a byte store.
uint32_t BusRead(Bus& bus, uint32_t offset, int size, uint64_t nowNs);
void BusWrite(Bus& bus, uint32_t offset, int size, uint32_t value, uint64_t nowNs);
// The earliest virtual time at which a busy device on the bus finishes its
// operation (or an erase-suspend takes effect); 0 when nothing is pending.
// Fast mode uses it to skip virtual time while the CPU polls. The time may
// already have passed: events are settled at the next access, and an erase
// held in wall-clock time (DeviceFaults::eraseHangMs) keeps reporting its
// past end until it really ends, so skipping never gets ahead of it.
uint64_t BusNextEventNs(const Bus& bus);
// The time word programs kept the bus's first device busy (the second one
// of a 32-bit bus works beside it), for benchmarks.
uint64_t BusProgramBusyNs(const Bus& bus);
// The array content as the CPU reads it in read-array mode (devices
// interleaved on a 32-bit bus); Load sets it, e.g. from a flash file.
std::vector<uint8_t> BusContent(const Bus& bus);
void BusLoad(Bus& bus, const std::vector<uint8_t>& content);
void BusSetFaults(Bus& bus, int deviceIndex, const DeviceFaults& faults);
// Power lost at nowNs and back: operations that have ended by then keep
// their result; one still running is cut off (an interrupted erase leaves
// its sectors neither old nor erased but random bits, an interrupted word
// program a random subset of the bits it was clearing cleared; seed makes
// the bits repeatable); state machines reset, locks as at power-up.
// Returns what was cut off ("a sector erase", "a chip erase", "a word
// program"), nullptr when nothing was under way.
const char* BusPowerCycle(Bus& bus, uint64_t nowNs, uint64_t seed);

// What an empty chip select (BusKind::None) reads: nothing drives the bus.
constexpr uint32_t OPEN_BUS = 0xFFFFFFFF;
// Bytes of the memory behind "ram" and "dead" chip selects.
constexpr uint32_t RAM_BUS_SIZE = 0x200000;

// Sector protection of an unlock-cycle part, as a programming station would
// set it: a protected sector ignores program and erase and reads 1 at word 2
// in autoselect mode. Kept through power cycles. False when the device, the
// sector or the command set does not fit.
bool BusSetSectorProtection(Bus& bus, int deviceIndex, uint32_t sector, bool on);
// The device and its word address that serve a bus offset; false off a flash bus.
bool BusLocate(const Bus& bus, uint32_t offset, int* deviceIndex, uint32_t* word);
const Part* BusPart(const Bus& bus, int deviceIndex);  // nullptr when no such device

}  // namespace NorFlash
