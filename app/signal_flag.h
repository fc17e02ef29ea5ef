#pragma once
// The command line's only process-wide mutable state: what the signal
// handler records. The first interruption asks the running job to stop at
// its next exchange (and ends a wait at the prompt).
namespace SignalFlag {

// Installs the handler for the interruption signals.
void Install();
// The signal that asked to stop; 0 when none came.
int Received();
// How many signals came (a run of many boards passes each on).
int Count();
// From now on a second signal ends the process at once.
void SecondSignalEnds();

}  // namespace SignalFlag
