// The speed rules of the chip's UART.
#include "link/line_speed.h"

#include <cstdio>

#include "link/clock_setup.h"
#include "link/target_connection.h"

namespace {

// The families whose UART divisors round differently: 0x23 to 16, every
// other chip id to 4.
const uint8_t SPEED_FAMILIES[] = {CHIP_ID_SHIFT_ONLY, 0x30};

}  // namespace

// SpeedsNear depends on the rising order, so a new speed must go in at its sorted place.
const uint32_t STANDARD_SPEEDS[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
const uint32_t STANDARD_SPEED_COUNT = sizeof STANDARD_SPEEDS / sizeof STANDARD_SPEEDS[0];

uint32_t UartRate(uint32_t speed, uint8_t chipId) {
  uint32_t divisor = SpeedDivisor(speed, chipId);
  // A speed so high that its divisor rounds to 0 has no rate, and 0 is returned instead of
  // dividing by it.
  return divisor ? DIVISOR_CLOCK_HZ / divisor : 0;
}

bool SpeedHolds(uint32_t speed, uint8_t chipId) {
  // Speed 0 is ruled out before SpeedDivisor would divide by it.
  if (speed == 0 || speed > DIVISOR_CLOCK_HZ || SpeedDivisor(speed, chipId) > 0xFFFF) return false;
  uint32_t rate = UartRate(speed, chipId);
  if (rate == 0) return false;
  uint64_t off = rate > speed ? rate - speed : speed - rate;
  // Multiplying out avoids rounding the percentage. For 460800, divisor 108 gives 454694, which is
  // 1.3 % off and holds; family 0x23 rounds to 112 and gets 438455, 4.8 % off.
  return off * 100 <= uint64_t(speed) * SPEED_TOLERANCE_PERCENT;
}

void SpeedsNear(uint32_t speed, uint8_t chipId, uint32_t* below, uint32_t* above) {
  *below = *above = 0;
  for (uint32_t i = 0; i < STANDARD_SPEED_COUNT; ++i) {
    uint32_t s = STANDARD_SPEEDS[i];
    if (!SpeedHolds(s, chipId)) continue;
    // Later matches overwrite below, so the highest one wins, while above keeps its first. For
    // 300000 this gives 230400 and 460800, but 115200 and 0 for family 0x23.
    if (s <= speed) *below = s;
    if (s >= speed && *above == 0) *above = s;
  }
}

void NearSpeedsText(uint32_t speed, uint8_t chipId, char* out, size_t capacity) {
  uint32_t below = 0, above = 0;
  SpeedsNear(speed, chipId, &below, &above);
  if (below && above && below != above) {
    std::snprintf(out, capacity, "%u and %u", below, above);
  } else if (below || above) {
    std::snprintf(out, capacity, "%u", below ? below : above);
  } else {
    std::snprintf(out, capacity, "none");
  }
}

std::string SpeedRefusal(uint32_t speed) {
  for (uint8_t family : SPEED_FAMILIES) {
    // One family is enough, so a speed accepted here can still fail SpeedHolds once the actual
    // chip id is known.
    if (SpeedHolds(speed, family)) return "";
  }
  char what[240];
  int n = std::snprintf(what, sizeof what, "no chip's UART comes within %u %% of %u baud; nearest speeds that work:",
                        SPEED_TOLERANCE_PERCENT, speed);
  for (uint8_t family : SPEED_FAMILIES) {
    char near[32];
    NearSpeedsText(speed, family, near, sizeof near);
    // Each family's part is appended at n, the length written so far.
    n += std::snprintf(what + n, sizeof what - n, "%s %s",
                       family == CHIP_ID_SHIFT_ONLY ? " family 0x23:" : "; other families:", near);
  }
  return what;
}
