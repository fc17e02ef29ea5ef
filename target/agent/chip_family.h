#pragma once
// What differs between the chip families the agent serves, one record per
// family, and the family of the chip it runs on. Adding a family: one row
// in chip_family.cpp (and its ids in the emulator's register map).
#include <stdint.h>

namespace ChipFamily {

// How a chip select configuration register gives the bus width.
enum WidthDecoding : uint8_t {
  WIDTH_FIELD,  // bits 6..5: 0, 8, 16 or 32 bits
  WIDTH_BIT5,   // bit 5: 16 bits when set, else 8
};
// Where the interrupt-pending words are read.
enum PendingWords : uint8_t { PENDING_16, PENDING_32, PENDING_ALT };
// How the agent hands the chip back.
enum Exit : uint8_t {
  EXIT_BOOT_ROM,  // restore the clock registers and re-enter the boot ROM
  EXIT_PARK,      // park the clocks and stop
};
// Where the processor clock is read.
enum Clock : uint8_t {
  CLOCK_BY_SHIFT,      // CLOCK_SOURCE picks the base, CLOCK_SHIFT divides
  CLOCK_BY_SELECT,     // CLOCK_SELECT: bit 4 the base, bits 3..1 the shift
  CLOCK_BY_SELECT_35,  // CLOCK_SELECT_35 (32 bits): bit 4 up the base, bit 1 the shift
};

struct Record {
  uint8_t chipId;
  WidthDecoding width;
  PendingWords pending;
  Exit exit;
  Clock clock;
  uint32_t windowAddress;  // zeroed after a change of flash content on chip select 0
  uint32_t windowSize;
  uint32_t cs0Control;  // the chip select 0 control register
};

// The chip id, read once: where the boot ROM revision word says the chip
// has it, else from the older id register.
uint8_t ChipId();
// The record of the running chip's family; nullptr for a chip the agent
// does not serve.
const Record* Current();

}  // namespace ChipFamily
