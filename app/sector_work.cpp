// The sector work's shared pieces for the write job and the dry runs.
#include "app/sector_work.h"

#include "app/reupdate.h"
#include "app/signal_flag.h"

namespace SectorWork {
namespace {

bool StopRequested() {
  return SignalFlag::Received() != 0;
}

}  // namespace

std::vector<SectorDiff::Sector> PartSectors(const PartRecord& part) {
  return SectorDiff::Sectors(part.info.regions, part.info.regionCount, part.interleave);
}

SectorDiff::Settings JobSettings(const JobContext& context) {
  return {!context.options.noCompress, StopRequested, Reupdate::DIGEST_BYTES_PER_REQUEST};
}

void ReportCounts(JobReport& report, const char* group, const SectorDiff::Outcome& o) {
  report.SetNumber(group, "comparedSectors", o.compared);
  report.SetNumber(group, "erasedSectors", o.erased);
  report.SetNumber(group, "erasedBytes", o.erasedBytes);
  report.SetNumber(group, "programmedSectors", o.programmed);
  report.SetNumber(group, "programmedBytes", o.programmedBytes);
  report.SetNumber(group, "lineBytes", o.lineBytes);
}

}  // namespace SectorWork
