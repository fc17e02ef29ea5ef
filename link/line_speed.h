#pragma once
// The line speeds the chip's UART can hold: its divisor's rounding per
// chip family, the tolerance, the standard speeds near a refused one, and the
// check of a speed asked for before any chip is seen.
#include <cstddef>
#include <cstdint>
#include <string>

// The chip's UART divisor for speed: 49107000 / speed rounded to a multiple
// of 16 for chip id 0x23, else of 4 (a half rounds up). speed must not be 0.
uint32_t SpeedDivisor(uint32_t speed, uint8_t chipId);
// How far the chip's UART may be from a line speed: 2 %.
const uint32_t SPEED_TOLERANCE_PERCENT = 2;
// The rate the chip's UART runs at for speed: 49107000 / its divisor.
uint32_t UartRate(uint32_t speed, uint8_t chipId);
// True when speed's divisor fits its 16 bits and puts the chip's UART
// within SPEED_TOLERANCE_PERCENT of speed.
bool SpeedHolds(uint32_t speed, uint8_t chipId);
// The standard line speeds, rising; SpeedsNear picks from them.
extern const uint32_t STANDARD_SPEEDS[];
extern const uint32_t STANDARD_SPEED_COUNT;
// The nearest standard speeds below and above speed (or equal to it) that
// hold for chipId's family; 0 where there is none.
void SpeedsNear(uint32_t speed, uint8_t chipId, uint32_t* below, uint32_t* above);
// SpeedsNear's answer as text: "230400 and 460800", one speed, or "none".
void NearSpeedsText(uint32_t speed, uint8_t chipId, char* out, size_t capacity);
// "" when some chip family's UART holds speed; otherwise a sentence naming
// the nearest speeds each family holds.
std::string SpeedRefusal(uint32_t speed);
