// The parts job: the flash parts the agent knows, from the agent's own
// catalogue, which the command line compiles from the same source. Touches
// no port.
#include <cstdio>
#include <string>

#include "app/jobs.h"
#include "app/part_text.h"
#include "target/agent/flash_catalogue.h"

namespace {

// The catalogue's record as the host's part description; the texts and
// regions are only read.
FlashInfo InfoOf(const FlashPart& p) {
  return FlashInfo{const_cast<char*>(p.name),
                   const_cast<char*>(p.maker),
                   p.deviceId,
                   p.makerId,
                   p.size,
                   const_cast<FlashRegion*>(p.regions),
                   p.regionCount,
                   p.commandSet,
                   p.flags};
}

const char ROW[] = "%-14s %-9s %-6s %-6s %-8s %-7s %-15s %s";

}  // namespace

JobOutcome Jobs::Parts(JobContext& context) {
  JobReport& report = context.report;
  report.Answer(ROW, "Part", "Maker", "Maker", "Device", "Size", "Sectors", "Commands", "Regions");
  for (uint32_t i = 0; i < FlashCatalogueCount; ++i) {
    const FlashPart& p = FlashCatalogue[i];
    char maker[8], device[8], sectors[12];
    std::snprintf(maker, sizeof maker, "0x%04X", p.makerId);
    std::snprintf(device, sizeof device, "0x%04X", p.deviceId);
    std::snprintf(sectors, sizeof sectors, "%u", PartText::SectorCount(p.regions, p.regionCount));
    report.Answer(ROW, p.name, p.maker, maker, device, PartText::Size(p.size).c_str(), sectors,
                  PartText::CommandSet(p.commandSet), PartText::Regions(p.regions, p.regionCount).c_str());
    nlohmann::ordered_json item = JobReport::PartFields(InfoOf(p), 0);
    item["busWidths"] = {16, 32};
    report.Append("parts", item);
  }
  report.Answer(
      "%u parts. Each is a 16-bit device: alone on a 16-bit bus, or two side by side on a 32-bit bus "
      "(twice the size, each sector twice as large).",
      FlashCatalogueCount);
  return JobOutcome::Done;
}
