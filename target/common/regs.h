#pragma once
// Registers of the GPS chip as its programs use them: named addresses and
// bits, and one volatile accessor. Every register access is 16 bits wide
// unless a 32-bit accessor is used on purpose.
#include <stdint.h>

namespace Regs {

constexpr uint32_t UART_BASE = 0x80030000;
constexpr uint32_t UART_CTRL = UART_BASE + 0x0;
constexpr uint32_t UART_STATUS = UART_BASE + 0x2;
constexpr uint32_t UART_TXDATA = UART_BASE + 0x4;
constexpr uint32_t UART_RXDATA = UART_BASE + 0x6;
constexpr uint32_t UART_DIVISOR = UART_BASE + 0x8;
constexpr uint16_t UART_STATUS_RX_READY = 1u << 4;
constexpr uint16_t UART_STATUS_TX_BUSY = 1u << 6;

constexpr uint32_t SYS_BASE = 0x80010000;
constexpr uint32_t CHIP_CONFIG = SYS_BASE + 0x000;
constexpr uint32_t CLOCK_CODE = SYS_BASE + 0x004;
constexpr uint32_t CHIP_ID_30 = SYS_BASE + 0x010;
constexpr uint32_t CLOCK_SOURCE = SYS_BASE + 0x014;
constexpr uint32_t CHIP_ID_23 = SYS_BASE + 0x020;
constexpr uint32_t CLOCK_SHIFT = SYS_BASE + 0x02C;      // processor clock divider shift
constexpr uint32_t CLOCK_SELECT_35 = SYS_BASE + 0x048;  // the 0x35 family's clock selector
constexpr uint32_t EXIT_PARK_CLOCKS = SYS_BASE + 0x070;
constexpr uint32_t EXIT_PARK_STOP = SYS_BASE + 0x074;
constexpr uint32_t CLOCK_ENABLE = SYS_BASE + 0x100;
constexpr uint32_t CLOCK_PLL_CTRL = SYS_BASE + 0x200;
constexpr uint32_t CLOCK_PLL_MODE = SYS_BASE + 0x204;
constexpr uint32_t CLOCK_SELECT = SYS_BASE + 0x208;  // processor clock source and divider
constexpr uint32_t CLOCK_SYNTH_CTRL = SYS_BASE + 0x21C;
constexpr uint32_t CLOCK_SWITCH = SYS_BASE + 0x220;  // switch-over to the working clock

// The synthesizer's serial control port.
constexpr uint32_t SSP_BASE = 0x80020000;
constexpr uint32_t SSP_DATA = SSP_BASE + 0x0;
constexpr uint32_t SSP_LAST = SSP_BASE + 0x4;
constexpr uint32_t SSP_MODE = SSP_BASE + 0xC;

// Chip select configuration, one register per chip select, and the chip
// select 0 control registers.
constexpr uint32_t CS_CONFIG_BASE = 0x80090000;
constexpr uint32_t CS0_CONTROL = 0x8009003C;
constexpr uint32_t CS0_CONTROL_35 = 0x80090018;

constexpr uint32_t BOOT_ROM = 0x20000000;

inline volatile uint16_t& Reg16(uint32_t address) {
  return *reinterpret_cast<volatile uint16_t*>(address);
}
inline volatile uint32_t& Reg32(uint32_t address) {
  return *reinterpret_cast<volatile uint32_t*>(address);
}

}  // namespace Regs
