// Update phases and the planned power loss.
#include "sim/update_phases.h"

#include <cstdio>

#include "protocol/protocol.h"

namespace UpdatePhases {
namespace {

// The agent's requests that make up each phase (programming goes plain or
// compressed), and those that belong to a running phase without starting
// it (the erase loop asks for each next sector between its erases).
struct PhaseRequest {
  uint8_t tag;
  Phase phase;
  bool starts;
};
// clang-format off
const PhaseRequest PHASE_REQUESTS[] = {
    {CMD_ERASE_SECTOR, ERASE, true},          {CMD_SECTOR_INFO, ERASE, false},
    {CMD_PROGRAM, PROGRAM, true},             {CMD_BEGIN_COMPRESSED, PROGRAM, true},
    {CMD_COMPRESSED_DATA, PROGRAM, true},     {CMD_STREAM_DATA, PROGRAM, true},
    {CMD_FLASH_CRC, CHECKSUM, true},
};
// clang-format on
constexpr double PS_PER_MS = 1e9;

// The phase a request belongs to while phase current runs; -1 for none.
int PhaseOfRequest(uint8_t tag, int current) {
  for (const PhaseRequest& r : PHASE_REQUESTS)
    if (r.tag == tag && (r.starts || r.phase == current)) return r.phase;
  return -1;
}

// The same seed gives the same instant (splitmix64 of the seed).
uint64_t Draw(uint64_t seed, uint64_t below) {
  uint64_t z = seed + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return below ? z % below : 0;
}

}  // namespace

const char* const PHASE_NAMES[PHASE_COUNT] = {"erase", "program", "checksum"};

Phase PhaseNamed(const std::string& name) {
  for (int p = 0; p < PHASE_COUNT; p++)
    if (name == PHASE_NAMES[p]) return Phase(p);
  return PHASE_COUNT;
}

void Init(State& s, const Plan& plan) {
  s = State();
  s.plan = plan;
  s.lossAtPs = plan.atPs;
}

void NoteRequest(State& s, uint8_t tag, uint64_t atPs) {
  int phase = PhaseOfRequest(tag, s.current);
  if (phase == s.current) return;
  bool planned = s.plan.phase != PHASE_COUNT;
  if (s.current >= 0) {
    Span& ended = s.spans[s.current];
    ended.endPs = atPs;
    if (planned && s.current == s.plan.phase && (s.lossAtPs > atPs || s.busyCounting)) s.lossAtPs = atPs;
    if (s.current == s.plan.phase) s.busyCounting = false;
  }
  s.current = phase;
  if (phase >= 0 && s.newUpdate) {
    for (Span& span : s.spans) span = Span();
    s.newUpdate = false;
  }
  if (phase < 0 || s.spans[phase].seen) return;
  s.spans[phase].seen = true;
  s.spans[phase].startPs = atPs;
  if (!planned || phase != s.plan.phase) return;
  uint64_t offset = Draw(s.plan.seed, s.plan.spanPs);
  if (!s.plan.flashBusyOnly) {
    s.lossAtPs = atPs + offset;
    return;
  }
  s.busyCounting = true;
  s.busyLeftPs = offset + 1;  // inside an operation, never at its very start
}

void FlashBusy(State& s, uint64_t fromPs, uint64_t untilPs) {
  if (s.current < 0 || untilPs <= fromPs) return;
  s.spans[s.current].busyPs += untilPs - fromPs;
  if (!s.busyCounting || s.current != s.plan.phase) return;
  if (untilPs - fromPs < s.busyLeftPs) {
    s.busyLeftPs -= untilPs - fromPs;
    return;
  }
  s.lossAtPs = fromPs + s.busyLeftPs;
  s.busyCounting = false;
}

void Restart(State& s, uint64_t atPs) {
  if (s.current >= 0) s.spans[s.current].endPs = atPs;
  s.current = -1;
  s.newUpdate = true;
}

void PowerLost(State& s) {
  s.lossAtPs = 0;
  s.busyCounting = false;
  s.plan = Plan();
}

std::string Describe(const State& s) {
  std::string out;
  for (int p = 0; p < PHASE_COUNT; p++) {
    const Span& span = s.spans[p];
    if (!span.seen) continue;
    char buf[128];
    if (span.endPs)
      snprintf(buf, sizeof buf, "%s%s: %.3f ms from %.3f ms (flash busy %.3f ms)", out.empty() ? "" : ", ",
               PHASE_NAMES[p], double(span.endPs - span.startPs) / PS_PER_MS, double(span.startPs) / PS_PER_MS,
               double(span.busyPs) / PS_PER_MS);
    else
      snprintf(buf, sizeof buf, "%s%s: from %.3f ms", out.empty() ? "" : ", ", PHASE_NAMES[p],
               double(span.startPs) / PS_PER_MS);
    out += buf;
  }
  return out;
}

}  // namespace UpdatePhases
