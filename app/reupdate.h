#pragma once
// The update that changes only what differs: after identification, works
// out what a full update would leave, compares it with the flash sector by
// sector, erases and programs only the sectors that differ, and decides by
// the CRC-16 over the image and the digest of every touched sector.
#include <cstdint>
#include <string>

#include "app/sector_diff.h"
#include "app/update_sequence.h"
#include "link/flash_commands.h"

namespace Reupdate {

const uint32_t DIGEST_BYTES_PER_REQUEST = 0x80000;  // what the agent digests well within the reply limit

struct Result {
  SectorDiff::Outcome diff;
  uint32_t eraseEnd = 0;  // the end of the sectors the full update erases
  uint16_t imageCrc = 0;
  uint16_t flashCrc = 0;
  bool crcVerified = false;
  bool ok() const { return diff.ok && crcVerified; }
};

// Runs it (dryRun: compares and plans only, changes nothing and reads no
// CRC-16) for length image bytes on the identified part.
Result Run(const FlashInfo& info, uint32_t interleave, const uint8_t* image, uint32_t length,
           const SectorDiff::Settings& settings, bool dryRun);

// After a refusal past the erase end (the flash there holds what the image
// cannot be programmed over): the sentence that names the erase which
// clears the way.
std::string PastEraseEndAdvice(const Result& result, const FlashInfo& info, uint32_t interleave, uint32_t length);

// The update sequence's flash work (UpdateSequence::FlashWork): Run, its
// outcome in the summary, and a failure as the step whose letter fits it
// (6 for the comparison and a refusal past the erase end, 8 for an erase,
// B for programming, C for the final check).
UpdateSequence::Step UpdateWork(const FirmwareImage& image, const FlashInfo& info, uint32_t interleave,
                                const UpdateSequence::Settings& settings, UpdateSequence::Summary* summary,
                                char* detail, size_t capacity);

}  // namespace Reupdate
