#pragma once
// The plain sentences the command line prints after a failed or stopped
// update: which step failed and why, whether the flash was touched and what
// to try, in words a user reads without the program's internals.
#include <cstdint>
#include <string>

#include "app/update_sequence.h"

namespace FailureText {

// "gps-fw-update: step <letter> failed: <cause>; <flash>. Try: <advice>."
// An empty cause or advice stands for the step's own.
std::string Plainly(UpdateSequence::Step step, const std::string& cause, const std::string& advice);

// Why step 3 failed, and what to try, from what the port and the link
// recorded; speed is the line speed that was asked for.
struct Explanation {
  std::string cause;
  std::string advice;  // empty: the step's own
};
Explanation ConnectCause(uint32_t speed);
// Why a step after the connect failed: when its last exchange failed on the
// line (no answer, a refused or damaged frame), the line, not the flash;
// otherwise empty (the step's own words).
Explanation StepCause(UpdateSequence::Step step);

// "gps-fw-update: stopped by <signal> during step <letter> (<action>);
// <flash>." and, when the connection had been open, that the chip is back
// in its boot ROM.
std::string Stopped(int signal, UpdateSequence::Step step, bool wasOpen);

// The signal's name as the messages give it.
const char* SignalName(int signal);

}  // namespace FailureText
