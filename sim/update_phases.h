#pragma once
// The update's flash phases as the chip sees them (erase, program,
// checksum), told from the requests the host sends to the agent, and the
// instant of a planned power loss: a fixed instant, or a seeded random
// instant within a phase. Times are chip time in ps: virtual time less the
// idle time spent waiting for the host, as the time report counts it.
#include <cstdint>
#include <string>

namespace UpdatePhases {

enum Phase { ERASE, PROGRAM, CHECKSUM, PHASE_COUNT };
extern const char* const PHASE_NAMES[PHASE_COUNT];  // "erase", "program", "checksum"
// The phase named, or PHASE_COUNT for an unknown name.
Phase PhaseNamed(const std::string& name);

struct Span {
  bool seen = false;
  uint64_t startPs = 0;  // arrival of the phase's first request
  uint64_t endPs = 0;    // arrival of the next request of another kind (0: not yet)
  uint64_t busyPs = 0;   // time within it that a flash operation was under way
};

struct Plan {
  uint64_t atPs = 0;          // a fixed instant (0: none)
  Phase phase = PHASE_COUNT;  // or a random instant within this phase's first spanPs
  uint64_t spanPs = 0;
  bool flashBusyOnly = false;  // the span counts only time a flash operation is under way
  uint64_t seed = 0;
};

struct State {
  Plan plan;
  int current = -1;  // phase of the last request, -1: none of the three
  Span spans[PHASE_COUNT];
  uint64_t lossAtPs = 0;      // when the power goes (0: not planned, or already lost)
  bool newUpdate = false;     // the chip was reset: the next phase starts a new set of spans
  bool busyCounting = false;  // a flashBusyOnly plan counts down busyLeftPs
  uint64_t busyLeftPs = 0;
};

void Init(State& s, const Plan& plan);
// A request frame with this tag reached the agent at chip time atPs.
// A planned phase that starts draws its instant; one that ends before its
// instant loses the power as it ends.
void NoteRequest(State& s, uint8_t tag, uint64_t atPs);
// A flash operation was under way over chip time [fromPs, untilPs): the
// phase's busy time grows, and a flashBusyOnly plan may place its instant.
void FlashBusy(State& s, uint64_t fromPs, uint64_t untilPs);
void PowerLost(State& s);  // the plan has fired: it does not fire again
// The chip was reset (power loss, mode line) at chip time atPs: the phase
// under way ends there, and the next update's phases replace these spans.
void Restart(State& s, uint64_t atPs);
// "erase: 12.000 ms from 3.000 ms, ..." for the phases seen; "" if none.
std::string Describe(const State& s);

}  // namespace UpdatePhases
