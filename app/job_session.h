#pragma once
// What every job but the update shares: the GPS update mode, the
// connection to the agent, the identified part and the report of the step
// that failed. A job opens the session, works through the flash commands
// and closes it, which leaves the chip back in its boot ROM.
#include <cstdint>
#include <vector>

#include "link/flash_commands.h"

namespace JobSession {

// The identified part; the texts and regions are its own.
struct Part {
  char name[FLASH_TEXT_CAPACITY];
  char maker[FLASH_TEXT_CAPACITY];
  FlashRegion regions[FLASH_REGION_CAPACITY];
  FlashInfo info;
  uint32_t interleave;
  uint32_t flashBytes;  // bus-wide
};

// Enters the GPS update mode, opens the connection on port (the agent at
// speed) and identifies the part into *part, with the chip and the part in the report and the
// time in its "connect" and "identify" phases. False after a failure,
// which is reported and has closed the session again.
bool Open(const char* port, uint32_t speed, Part* part);
// Releases the part, ends the connection and leaves the GPS update mode.
// Safe to call when nothing is open.
void Close();

// The result of a flash operation at a job's step: true for 0; otherwise
// the failure is reported (step, what failed and the result by name) and
// the session closed.
bool Check(const char* step, const char* what, uint32_t result);
// A failure found by the job itself: reported, and the session closed.
void Fail(const char* step, const char* detail);

// Reads count bytes from offset into out in requests of FLASH_DATA_MAX,
// with progress under label and the time in the "read" phase. False after
// a failure (reported at the step "read").
bool Read(const char* label, uint32_t offset, uint32_t count, uint8_t* out);

struct Sector {
  uint32_t offset;  // bus-wide, as the agent's sector commands take them
  uint32_t size;
};
// The part's sectors that the byte range [from, to) touches, from its
// regions (each sector interleave times its size in the part description).
std::vector<Sector> SectorsTouching(const Part& part, uint64_t from, uint64_t to);

}  // namespace JobSession
