// The signal flag and its handler.
#include "app/signal_flag.h"

#include <csignal>

#include "app/update_sequence.h"
#include "platform/platform.h"

namespace {

volatile std::sig_atomic_t gSignalReceived = 0;
volatile std::sig_atomic_t gSignalCount = 0;

void OnSignal(int signal) {
  if (gSignalReceived == 0) gSignalReceived = signal;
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

void SignalFlag::OutputFailed() {
  OnSignal(SIGTERM);
}
