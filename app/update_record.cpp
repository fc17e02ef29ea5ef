// The record of the update in progress, which every file of the sequence
// writes: the summary, the detail line of a failure, the stop request and
// the phase times; with the sequence's operations that read it.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/update_sequence.h"
#include "app/update_steps.h"
#include "link/flash_commands.h"
#include "link/packet_link.h"
#include "platform/platform.h"

// Keeps the state of one update run as shared globals that the step code writes directly. A
// failing step formats its reason into DetailLine and returns its Step value; the phase times add
// up in RunSummary. Stopping takes two flags: StopAsked is the request, while StoppedOnRequest
// records that a run really ended because of one.
UpdateSequence::Summary UpdateSteps::RunSummary;
char UpdateSteps::DetailLine[UpdateSequence::DETAIL_CAPACITY];
std::atomic<bool> UpdateSteps::StopAsked{false};
bool UpdateSteps::StoppedOnRequest = false;

namespace {

using UpdateSteps::DetailLine;

const char* const PHASE_NAMES[UpdateSequence::PHASE_COUNT] = {"connect", "identify", "blank check",
                                                              "erase",   "program",  "checksum"};

}  // namespace

void UpdateSteps::AppendLinkFault() {
  if (LastLinkFault == LINK_FAULT_NONE) return;
  // Appends to what DetailLine already holds, so the caller must have written it first. snprintf
  // terminates the text, so n stays below the capacity and the subtraction cannot wrap.
  size_t n = std::strlen(DetailLine);
  std::snprintf(DetailLine + n, sizeof DetailLine - n, ": %s", LinkFaultText(LastLinkFault));
}

void UpdateSteps::DescribeFlashResult(const char* what, uint32_t result) {
  const char* name = FlashStatusName(result);
  if (result == ERR_LINK) {
    std::snprintf(DetailLine, sizeof DetailLine, "%s: link result ERR_LINK (%u)", what, result);
    AppendLinkFault();
  } else if (name) {
    std::snprintf(DetailLine, sizeof DetailLine, "%s: agent status %s (%u)", what, name, result);
  } else {
    std::snprintf(DetailLine, sizeof DetailLine, "%s: agent status %u (not a known status)", what, result);
  }
}

// Turns an operation's result into a step result, writing DetailLine only on failure, so callers
// can chain steps on the return value.
UpdateSequence::Step UpdateSteps::FlashStep(Step step, const char* what, uint32_t result) {
  if (result == 0) return UpdateSequence::STEP_PASSED;
  DescribeFlashResult(what, result);
  return step;
}

UpdateSequence::Step UpdateSteps::StopPoint(Step step) {
  if (!StopAsked.load()) return UpdateSequence::STEP_PASSED;
  StoppedOnRequest = true;
  std::snprintf(DetailLine, sizeof DetailLine, "stopped on request");
  return step;
}

// The steady clock has no calendar meaning; use differences only.
double UpdateSteps::Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void UpdateSteps::BeginPhase(UpdateSequence::Phase phase) {
  Platform::ProgressPhase(PHASE_NAMES[phase]);
}

void UpdateSteps::EndPhase(UpdateSequence::Phase phase, double* started) {
  double now = Seconds();
  // Adds instead of assigning, then moves *started on so consecutive phases leave no gap: started
  // 10.0 and now 12.5 add 2.5, and the next phase counts from 12.5.
  RunSummary.phaseSeconds[phase] += now - *started;
  *started = now;
}

const char* UpdateSequence::Detail() {
  return DetailLine;
}

void UpdateSequence::DescribeFlashResult(const char* what, uint32_t result, char* out, size_t capacity) {
  UpdateSteps::DescribeFlashResult(what, result);
  std::snprintf(out, capacity, "%s", DetailLine);
}

const char* UpdateSequence::PhaseName(Phase phase) {
  return phase < PHASE_COUNT ? PHASE_NAMES[phase] : "";
}

const UpdateSequence::Summary& UpdateSequence::LastSummary() {
  return UpdateSteps::RunSummary;
}

void UpdateSequence::RequestStop() {
  UpdateSteps::StopAsked.store(true);
}

bool UpdateSequence::StopRequested() {
  return UpdateSteps::StopAsked.load();
}

bool UpdateSequence::Interrupted() {
  return UpdateSteps::StoppedOnRequest;
}
