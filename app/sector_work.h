#pragma once
// What the write job and the dry runs share about the work on a part's
// sectors: the sectors, the comparison's settings for a job, and the
// counts of an outcome in a report.
#include <vector>

#include "app/job_context.h"
#include "app/job_report.h"
#include "app/part_record.h"
#include "app/sector_diff.h"

namespace SectorWork {

// The part's sectors, interleave applied.
std::vector<SectorDiff::Sector> PartSectors(const PartRecord& part);
// Compressed unless --no-compress; stops on a signal; digests as large as
// the re-update asks for.
SectorDiff::Settings JobSettings(const JobContext& context);
// The outcome's sector and byte counts under group of the report.
void ReportCounts(JobReport& report, const char* group, const SectorDiff::Outcome& o);

}  // namespace SectorWork
