#pragma once
// The command line's only process-wide mutable state: the flag the signal
// handler sets. The first interruption (SIGINT, SIGTERM, SIGHUP, or SIGPIPE
// from a closed output) asks the running job to stop at its next exchange
// and ends a wait at the prompt; later ones change nothing, so the job still
// ends its connection.
namespace SignalFlag {

// Installs the handler for the interruption signals.
void Install();
// The signal that asked to stop; 0 when none came.
int Received();
// How many interruptions came (a run of many boards passes each on).
int Count();
// A write to standard output or error failed: the same as SIGTERM, unless
// a signal came first.
void OutputFailed();

}  // namespace SignalFlag
