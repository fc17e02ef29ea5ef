#pragma once
// The emulated chip's register file outside the UART: identity and strap
// registers, clock registers, the frequency synthesizer's serial control
// port, the chip-select configuration registers, the interrupt pending words
// and the zero-fill window. It also models the chip's clocks: the boot clock
// until the clock switch-over, then the synthesizer's output divided by 32.
#include <cstdint>
#include <string>
#include <vector>

namespace ChipRegs {

constexpr uint32_t SYS_BASE = 0x80010000;       // id, strap and clock registers
constexpr uint32_t SSP_BASE = 0x80020000;       // synthesizer serial control port
constexpr uint32_t CS_BASE = 0x80090000;        // chip-select configuration
constexpr uint32_t PENDING_BASE = 0x800A0000;   // interrupt pending words
constexpr uint32_t PENDING2_BASE = 0x900A0000;  // second set of pending words
constexpr uint32_t WINDOW_BASE = 0xA0000000;    // block holding the zero-fill window
constexpr uint32_t BLOCK_SIZE = 0x1000;         // bytes decoded per register block
constexpr uint32_t WINDOW_BLOCK_SIZE = 0x4000;

constexpr uint32_t CHIP_CONFIG = SYS_BASE + 0x000;
constexpr uint32_t CLOCK_CODE = SYS_BASE + 0x004;
constexpr uint32_t CHIP_ID_30 = SYS_BASE + 0x010;
constexpr uint32_t CLOCK_SOURCE = SYS_BASE + 0x014;  // 1: 38.2 MHz base clock
constexpr uint32_t CHIP_ID_23 = SYS_BASE + 0x020;
constexpr uint32_t CLOCK_SHIFT = SYS_BASE + 0x02C;
constexpr uint32_t CLOCK_SELECT_35 = SYS_BASE + 0x048;
// The 0x23 family's watchdog: the count in ticks of its 32.768 kHz clock,
// and bit 0 of the enable, which starts it; when the count runs out the
// chip resets. A program that writes both and loops has the chip reset.
constexpr uint32_t WATCHDOG_COUNT = SYS_BASE + 0x070;
constexpr uint32_t WATCHDOG_ENABLE = SYS_BASE + 0x074;
constexpr uint32_t WATCHDOG_TICK_HZ = 32768;
constexpr uint32_t CLOCK_ENABLE = SYS_BASE + 0x100;
constexpr uint32_t CLOCK_PLL_CTRL = SYS_BASE + 0x200;
constexpr uint32_t CLOCK_PLL_MODE = SYS_BASE + 0x204;
constexpr uint32_t CLOCK_SELECT = SYS_BASE + 0x208;  // bits 4+: synthesizer clock, bits 1-3: shift
constexpr uint32_t CLOCK_SYNTH_CTRL = SYS_BASE + 0x21C;
constexpr uint32_t CLOCK_SWITCH = SYS_BASE + 0x220;

constexpr uint32_t SSP_DATA = SSP_BASE + 0x0;
constexpr uint32_t SSP_LAST = SSP_BASE + 0x4;
constexpr uint32_t SSP_MODE = SSP_BASE + 0xC;

constexpr uint32_t CS0_CONTROL_35 = CS_BASE + 0x18;  // CS0 control bit 0 on the 0x35 family
constexpr uint32_t CS0_CONTROL = CS_BASE + 0x3C;     // CS0 control bit 0 on the other families
constexpr uint16_t CS_WRITE_ENABLE = 0x0010;
constexpr uint16_t CS_WIDTH_SHIFT = 5;

constexpr uint32_t PENDING_FIQ16 = PENDING_BASE + 0x0C;
constexpr uint32_t PENDING_IRQ16 = PENDING_BASE + 0x10;
constexpr uint32_t PENDING_FIQ32 = PENDING_BASE + 0x14;
constexpr uint32_t PENDING_IRQ32 = PENDING_BASE + 0x18;
constexpr uint32_t PENDING2_FIQ = PENDING2_BASE + 0x14;
constexpr uint32_t PENDING2_IRQ = PENDING2_BASE + 0x18;

constexpr uint32_t LOADER_SPEED = 38400;
constexpr uint32_t DIVISOR_CLOCK_HZ = 49107000;  // synthesizer output / 32
constexpr uint32_t SLOW_CLOCK_HZ = 16369000;
constexpr double SYNTH_TARGET_HZ = 1571424000.0;
constexpr double SYNTH_TOLERANCE_HZ = 200000.0;
constexpr double SYNTH_UNLOCKED_HZ = 1000000000.0;  // free-running output without a valid message

struct State {
  uint8_t family = 0x30;
  uint32_t refHz = 26000000;
  uint16_t config = 0;
  uint16_t clockCode = 0;
  uint32_t bootRomWord = 0;
  uint32_t id30 = 0;  // CHIP_ID_30 as a 32-bit read gives it
  uint16_t id23 = 0;
  uint16_t clockShift = 0;   // CLOCK_SHIFT
  uint16_t clockSelect = 0;  // CLOCK_SELECT
  bool switched = false;     // the clock switch-over happened
  double synthHz = SYNTH_UNLOCKED_HZ;
  std::vector<uint8_t> synthMessage;
  uint16_t csConfig[8] = {};
  uint16_t csEnable = 1;  // CS0 control register
  uint16_t uartDivisor = 0;
  std::vector<uint8_t> window;  // zero-fill window content
  uint32_t windowStart = 0, windowSize = 0;
  uint16_t other[0x400] = {};  // plain storage of the remaining 0x80010000 registers
  uint32_t watchdogTicks = 0;  // the 0x23 family's watchdog as last started; 0: stopped
};

// Sets up the register file for a chip family; false and *error for an
// option set that no chip of the family has. config / clockCode < 0 follow
// from the reference clock and the variant. width is chip select 0's bus
// width in bits, 0 for no memory.
bool Init(State& s, uint8_t family, uint32_t refHz, int config, int clockCode, int variant, uint32_t bootRomWord,
          int cs0Width, std::string* error);
// Clocks and UART as the boot ROM leaves them: boot clock, 38400 baud.
void EnterBootRom(State& s);
// Registers as after power-up (clocks as EnterBootRom, chip selects closed).
void PowerUp(State& s, int cs0Width);

// True when the address is a register this model decodes.
bool Decodes(const State& s, uint32_t address);
uint32_t Read(State& s, uint32_t address, unsigned size);
void Write(State& s, uint32_t address, unsigned size, uint32_t value);

uint32_t SystemClockHz(const State& s);  // clock of the UART
uint32_t CpuClockHz(const State& s);     // processor clock
uint32_t UartBaud(const State& s);
bool VariantNonZero(const State& s);
// The synthesizer's output for a message, decoded in the format of the
// chip's variant; false when the message does not have that format.
bool DecodeSynthesizer(const std::vector<uint8_t>& message, bool variantNonZero, uint32_t refHz, double* hz);
bool ChipSelectWritable(const State& s, int cs);

}  // namespace ChipRegs
