#pragma once
// Changing only what differs: given what some sectors of the flash must
// hold, compares each with the flash by its CRC-32, erases and programs
// only the sectors that differ, and checks every sector it touched by its
// digest afterwards. The re-update and the write job build the wanted
// content; this carries it out through the flash commands.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/protocol.h"

namespace SectorDiff {

// A sector as the agent's sector commands take it (bus-wide).
struct Sector {
  uint32_t index;
  uint32_t offset;
  uint32_t size;
};

// The part's sectors in address order, each interleave times the size the
// part description lists.
std::vector<Sector> Sectors(const FlashRegion* regions, uint32_t regionCount, uint32_t interleave);

// The end of the sectors the full update erases: every sector that starts
// below limit, up to and including the first whose end reaches chipBytes
// (the part's size, not doubled on a 32-bit bus).
uint32_t FullEraseEnd(const std::vector<Sector>& sectors, uint32_t chipBytes, uint32_t limit);

// A run of bytes within a sector, relative to its start.
struct Run {
  uint32_t from;
  uint32_t to;
};

// What one sector must hold. bytes has the sector's size; only the bytes of
// the known runs count (all of the sector when known holds one run over
// it). mayErase false: the sector may only be programmed over, so it can
// be brought to its wanted bytes only where they are programmable over
// what it holds.
struct Want {
  Sector sector;
  bool mayErase;
  std::vector<Run> known;
  std::vector<uint8_t> bytes;
};

struct Settings {
  bool compress;                   // program runs compressed when that is worth it
  bool (*stopRequested)();         // asked between exchanges; nullptr: never
  uint32_t digestBytesPerRequest;  // bound of the bytes one digest request covers
  std::function<double()> clock;   // seconds for the phases' times; empty: the host's steady clock
};

// Seconds by the settings' clock.
double Now(const Settings& settings);

// The parts of the work, for the time each took and where a failure or a
// stop happened.
enum Phase { PHASE_COMPARE, PHASE_READ, PHASE_ERASE, PHASE_PROGRAM, PHASE_VERIFY, PHASE_COUNT };
// "compare", "read", "erase", "program", "verify".
const char* PhaseName(Phase phase);

// What the comparison found and the work done.
struct Outcome {
  bool ok = false;
  bool stopped = false;           // a stop was asked for; the flash may be half done
  Phase phase = PHASE_COMPARE;    // where it failed or stopped
  bool refusedPastErase = false;  // a sector that may only be programmed over cannot take its bytes
  std::string detail;             // what failed
  std::string note;               // what the flash showed after a failed program, "" when nothing
  double seconds[PHASE_COUNT] = {};
  uint32_t result = 0;                                // the flash operation's result at a failure, 0 when none
  uint32_t compared = 0, erased = 0, programmed = 0;  // sectors
  uint32_t erasedBytes = 0, programmedBytes = 0;
  uint64_t lineBytes = 0;  // of the programming, both directions
  bool compressed = false;
  // The sectors that differed, were (or would be) erased, and programmed,
  // by index in address order.
  std::vector<uint32_t> differing, erasedSectors, programmedSectors;
};

// Compares, then erases and programs what differs and verifies it. A
// sector that is not fully known and may be erased is read first, so
// that it is programmed back as it was outside its known runs.
Outcome Apply(std::vector<Want>& wants, const Settings& settings);

// The comparison alone: which sectors differ from what they must hold
// (Outcome::differing, ::compared); changes and reads nothing.
Outcome Differing(std::vector<Want>& wants, const Settings& settings);

// The plan without carrying it out: compares (and reads nothing), so that
// Outcome tells which sectors would be erased and programmed and the bytes
// that would be programmed; lineBytes is an estimate.
Outcome Compare(std::vector<Want>& wants, const Settings& settings);

}  // namespace SectorDiff
