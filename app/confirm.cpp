// The start prompt.
#include "app/confirm.h"

#include <cstdio>

#include "app/failure_text.h"
#include "app/signal_flag.h"
#include "platform/platform.h"

namespace {

// Asks for consent before a job changes the flash and turns the answer into a JobOutcome. A
// received signal outranks both --yes and the answer. Each way of not going on prints its line to
// stderr before returning, so callers just pass the outcome up.
const char NOTHING_CHANGED[] = "nothing was changed";

JobOutcome Cancelled(const char* why) {
  std::fprintf(stderr, "gps-fw-update: cancelled (%s); %s.\n", why, NOTHING_CHANGED);
  return JobOutcome::Cancelled;
}

JobOutcome Interrupted() {
  // The leading newline moves the message off the line where the prompt is still waiting.
  std::fprintf(stderr, "\ngps-fw-update: cancelled by %s; %s.\n", FailureText::SignalName(SignalFlag::Received()),
               NOTHING_CHANGED);
  return JobOutcome::Interrupted;
}

}  // namespace

JobOutcome Confirm(const JobContext& context, const char* what, const char* question) {
  return Confirm(context.options.yes, what, question);
}

JobOutcome Confirm(bool yes, const char* what, const char* question) {
  if (SignalFlag::Received()) return Interrupted();
  if (yes) return JobOutcome::Done;
  std::fprintf(stderr, "%s Do not power off or disconnect the device until it ends.\n", what);
  Platform::Answer answer = Platform::Ask(question);
  // The signal flag is read again because a signal may arrive during the wait, whatever Ask
  // returned.
  if (SignalFlag::Received() || answer == Platform::ANSWER_INTERRUPTED) return Interrupted();
  if (answer == Platform::ANSWER_DECLINE) return Cancelled("answered no");
  if (answer == Platform::ANSWER_END_OF_INPUT) return Cancelled("end of input");
  return JobOutcome::Done;
}
