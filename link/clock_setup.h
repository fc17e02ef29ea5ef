#pragma once
// The clock commands and tables: the loader reports the chip's identity and
// clock straps, and the host has it program the frequency synthesizer for
// the detected reference clock. Command operations give 1 or 0. The stage
// that strings them together is TargetConnection's ConfigureClock.
#include <cstdint>

#include "protocol/protocol.h"

// The chip family that needs only the processor clock shift.
const uint8_t CHIP_ID_SHIFT_ONLY = 0x23;
// The UART divisor the loader uses once the clocks run at their working
// frequency (38400 baud from 49.107 MHz).
const uint16_t SETUP_UART_DIVISOR = 0x0500;

uint32_t QueryChipId(uint8_t* chipId);
uint32_t QueryVariantFlag(uint8_t* flag);
uint32_t QueryChipConfig(uint16_t* value);
uint32_t QueryClockCode(uint16_t* value);
uint32_t SetClockShift(uint8_t value);

// The synthesizer message for the reference clock under the variant flag
// (zero or non-zero) and how many of its 8 bytes are sent; 0 when the
// clock has no entry for that flag.
uint32_t SynthesizerMessage(uint8_t variantFlag, uint32_t referenceHz, uint8_t message[SYNTH_MESSAGE_SIZE],
                            uint8_t* count);
// Sends CMD_SETUP_CLOCK for the clock; a clock without an entry gives 0
// and sends nothing.
uint32_t SetupClock(uint8_t variantFlag, uint32_t referenceHz);
// True when the configuration register's selector names the reference
// clock by itself; false when the clock code decides.
bool ClockFromSelector(uint16_t config);
// The reference clock in Hz selected by the configuration and clock code
// registers; 0 when the clock code is not in the table for the flag.
uint32_t DetectReferenceClock(uint8_t variantFlag, uint16_t config, uint16_t clockCode);
