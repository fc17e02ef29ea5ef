#pragma once
// The dry run of the update and of the write job: connect, identify, read
// what the plan needs (the digests of the sectors, or the blank check of
// the fixed sequence), print the plan (the sectors that would be erased and
// programmed, the bytes that would go on the line, compressed or not, and
// an estimate of the time at the line speed from the part's typical erase
// and program times), and end the connection. Nothing is erased or
// programmed.
#include <vector>

#include "app/job_context.h"
#include "app/job_session.h"
#include "app/sector_diff.h"
#include "image/firmware_image.h"

namespace DryRun {

// The update's plan for image: what differs, or with --full the fixed
// sequence's.
JobOutcome Update(JobContext& context, const FirmwareImage& image);
// The write job's plan for wants on the open session's part.
JobOutcome Write(JobContext& context, JobSession& session, std::vector<SectorDiff::Want>& wants);

}  // namespace DryRun
