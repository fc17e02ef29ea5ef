// The signal flags and their handler.
#include "app/signal_flag.h"

#include <csignal>
#include <cstdlib>

#include "app/update_sequence.h"
#include "platform/platform.h"

namespace {

volatile std::sig_atomic_t gSignalReceived = 0;
volatile std::sig_atomic_t gSecondSignalEnds = 0;
volatile std::sig_atomic_t gSignalCount = 0;

// The first signal asks the job to stop at the next exchange; a second,
// once a job runs, ends the process at once.
void OnSignal(int signal) {
  if (gSignalReceived != 0 && gSecondSignalEnds) std::_Exit(128 + signal);
  gSignalReceived = signal;
  gSignalCount = gSignalCount + 1;
  UpdateSequence::RequestStop();
}

}  // namespace

void SignalFlag::Install() {
  Platform::OnInterrupt(OnSignal);
}

int SignalFlag::Received() {
  return gSignalReceived;
}

int SignalFlag::Count() {
  return gSignalCount;
}

void SignalFlag::SecondSignalEnds() {
  gSecondSignalEnds = 1;
}
