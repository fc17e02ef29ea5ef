#pragma once
// The command line's start prompt, one behaviour for every job that asks:
// what the job is about to do, then the question (unless --yes). A "no" or
// the end of input cancels (exit status 4); a signal ends the wait as an
// interruption (128 and its number), as it does everywhere else.
#include "app/job_context.h"

// Done to go on; otherwise Cancelled or Interrupted, with the line that
// says so printed. what: the job's own words for what it will change.
JobOutcome Confirm(const JobContext& context, const char* what, const char* question);
// The same before a job has its context (many boards at once): yes is --yes.
JobOutcome Confirm(bool yes, const char* what, const char* question);
