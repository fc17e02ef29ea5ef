// The flash work of the update, steps 6 to C: the blank check and the
// check beyond the erase, the erase sector by sector, the programming
// (plain chunks, or the stream through the agent's decoder) and the final
// checksum. A programming failure is searched for the first offset that
// did not take the data.
#include <cstdio>
#include <cstring>

#include "app/update_sequence.h"
#include "app/update_steps.h"
#include "image/image_source.h"
#include "link/flash_commands.h"
#include "platform/platform.h"

namespace {

using UpdateSequence::Step;
using UpdateSteps::DetailLine;
using UpdateSteps::RunSummary;

const uint32_t BLANK = FLASH_OK;
const uint32_t NOT_BLANK = FLASH_ERR_NOT_BLANK;

uint8_t gChunk[UpdateSequence::CHUNK_SIZE];
static_assert(COMPRESSED_PIECE_SIZE <= UpdateSequence::CHUNK_SIZE, "a stream piece fits the chunk buffer");
uint8_t gReadBack[FLASH_DATA_MAX];

// After a FLASH_ERR_PROGRAM: reads the chunk back, a request at a time,
// and names in DetailLine the first offset whose byte differs from the
// image. The detail stays as it is when a read fails or finds no
// difference.
void NameFirstBadOffset(uint32_t offset, uint32_t chunk) {
  for (uint32_t at = 0; at < chunk; at += FLASH_DATA_MAX) {
    uint32_t k = chunk - at < FLASH_DATA_MAX ? chunk - at : FLASH_DATA_MAX;
    if (FlashRead(offset + at, gReadBack, k) != 0) return;
    for (uint32_t i = 0; i < k; ++i) {
      if (gReadBack[i] == gChunk[at + i]) continue;
      size_t n = std::strlen(DetailLine);
      std::snprintf(DetailLine + n, sizeof DetailLine - n,
                    "; the first offset that did not take the data is 0x%08X (reads 0x%02X, the image has 0x%02X)",
                    offset + at + i, gReadBack[i], gChunk[at + i]);
      return;
    }
  }
}

bool AllErased(const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (bytes[i] != 0xFF) return false;
  }
  return true;
}

// A compressed request's result: STEP_PASSED for 0, else STEP_PROGRAM. A
// piece that did not program is searched for its first bad offset as a
// plain chunk is; otherwise the detail gives the decoder's fault and the
// bytes programmed.
Step StreamStep(const char* what, uint32_t result, const StreamState& state, const FirmwareImage& image) {
  if (result == 0) return UpdateSequence::STEP_PASSED;
  UpdateSteps::DescribeFlashResult(what, result);
  if (result == FLASH_ERR_PROGRAM && state.programmed < image.length) {
    uint32_t left = image.length - state.programmed;
    uint32_t piece = left < COMPRESSED_PIECE_SIZE ? left : COMPRESSED_PIECE_SIZE;
    std::memcpy(gChunk, image.bytes + state.programmed, piece);
    NameFirstBadOffset(state.programmed, piece);
    return UpdateSequence::STEP_PROGRAM;
  }
  size_t n = std::strlen(DetailLine);
  std::snprintf(DetailLine + n, sizeof DetailLine - n, "; decoder fault 0x%02X, %u bytes programmed", state.fault,
                state.programmed);
  return UpdateSequence::STEP_PROGRAM;
}

}  // namespace

UpdateSequence::Step UpdateSteps::CheckBlank(uint32_t length, bool* blank) {
  uint32_t r = FlashBlankCheck(0, length);
  *blank = r == BLANK;
  if (r == BLANK || r == NOT_BLANK) return UpdateSequence::STEP_PASSED;
  DescribeFlashResult("FlashBlankCheck", r);
  return UpdateSequence::STEP_BLANK_CHECK;
}

UpdateSequence::Step UpdateSteps::PlanErase(uint32_t flashSize, uint32_t* eraseEnd) {
  uint32_t start = 0, size = 0;
  char what[64];
  *eraseEnd = 0;
  for (uint32_t index = 0;; ++index) {
    std::snprintf(what, sizeof what, "FlashSectorInfo of sector %u", index);
    Step failed = FlashStep(UpdateSequence::STEP_FIRST_SECTOR, what, FlashSectorInfo(index, &start, &size));
    if (failed || start >= UpdateSequence::ERASE_LIMIT) return failed;
    *eraseEnd = start + size;
    if (start + size >= flashSize) return UpdateSequence::STEP_PASSED;
  }
}

UpdateSequence::Step UpdateSteps::CheckBeyondErase(uint32_t length, uint32_t eraseEnd) {
  if (length <= eraseEnd) return UpdateSequence::STEP_PASSED;
  uint32_t r = FlashBlankCheck(eraseEnd, length - eraseEnd);
  if (r == BLANK) return UpdateSequence::STEP_PASSED;
  if (r != NOT_BLANK) return FlashStep(UpdateSequence::STEP_BLANK_CHECK, "FlashBlankCheck beyond the erase", r);
  std::snprintf(DetailLine, sizeof DetailLine,
                "the image ends at 0x%X, but the flash from 0x%X (the end of the sectors below the erase limit "
                "0x%X) is not blank; nothing was erased",
                length, eraseEnd, UpdateSequence::ERASE_LIMIT);
  return UpdateSequence::STEP_PAST_ERASE_LIMIT;
}

UpdateSequence::Step UpdateSteps::EraseSectors(uint32_t flashSize, bool* touched) {
  uint32_t start = 0, size = 0;
  uint32_t total = flashSize < UpdateSequence::ERASE_LIMIT ? flashSize : UpdateSequence::ERASE_LIMIT;
  Step failed =
      FlashStep(UpdateSequence::STEP_FIRST_SECTOR, "FlashSectorInfo of sector 0", FlashSectorInfo(0, &start, &size));
  if (failed) return failed;
  Platform::ProgressStart("Erasing", total);
  char what[64];
  for (uint32_t index = 1; start < UpdateSequence::ERASE_LIMIT; ++index) {
    failed = StopPoint(*touched ? UpdateSequence::STEP_ERASE : UpdateSequence::STEP_FIRST_SECTOR);
    if (failed) return failed;
    std::snprintf(what, sizeof what, "FlashEraseSector at 0x%08X (0x%X bytes)", start, size);
    *touched = true;
    failed = FlashStep(UpdateSequence::STEP_ERASE, what, FlashEraseSector(start, size));
    if (failed) return failed;
    uint32_t end = start + size;
    ++RunSummary.erasedSectors;
    RunSummary.erasedBytes += size;
    Platform::ProgressAdvance(end < total ? end : total);
    if (end >= flashSize) break;
    std::snprintf(what, sizeof what, "FlashSectorInfo of sector %u", index);
    failed = FlashStep(UpdateSequence::STEP_NEXT_SECTOR, what, FlashSectorInfo(index, &start, &size));
    if (failed) return failed;
  }
  Platform::ProgressFinish();
  return UpdateSequence::STEP_PASSED;
}

UpdateSequence::Step UpdateSteps::ProgramImage(uint32_t length, bool skipErased, uint16_t* crc, bool* touched) {
  Platform::ProgressStart("Programming", length);
  char what[64];
  for (uint32_t offset = 0; offset < length;) {
    Step failed = StopPoint(offset != 0 ? UpdateSequence::STEP_PROGRAM
                            : *touched  ? UpdateSequence::STEP_ERASE
                                        : UpdateSequence::STEP_BLANK_CHECK);
    if (failed) return failed;
    uint32_t chunk = length - offset < UpdateSequence::CHUNK_SIZE ? length - offset : UpdateSequence::CHUNK_SIZE;
    uint32_t r = ImageSource::Read(gChunk, chunk);
    if (r != 0) {
      std::snprintf(DetailLine, sizeof DetailLine, "ImageSource::Read of %u bytes at offset %u gave %u", chunk, offset,
                    r);
      return UpdateSequence::STEP_IMAGE_READ;
    }
    *crc = Crc16::Update(gChunk, chunk, *crc);
    std::snprintf(what, sizeof what, "FlashProgram of %u bytes at 0x%08X", chunk, offset);
    *touched = true;
    r = skipErased && AllErased(gChunk, chunk) ? 0 : FlashProgram(offset, gChunk, chunk);
    failed = FlashStep(UpdateSequence::STEP_PROGRAM, what, r);
    if (r == FLASH_ERR_PROGRAM) NameFirstBadOffset(offset, chunk);
    if (failed) return failed;
    offset += chunk;
    RunSummary.programmedBytes = offset;
    Platform::ProgressAdvance(offset);
  }
  Platform::ProgressFinish();
  return UpdateSequence::STEP_PASSED;
}

UpdateSequence::Step UpdateSteps::ProgramCompressed(const FirmwareImage& image, const CompressedImage::Plan& plan,
                                                    uint16_t* crc, bool* touched) {
  Step failed = StopPoint(*touched ? UpdateSequence::STEP_ERASE : UpdateSequence::STEP_BLANK_CHECK);
  if (failed) return failed;
  *crc = Crc16::Update(image.bytes, image.length, *crc);
  Platform::ProgressStart("Programming", image.length);
  StreamState state = {0, 0};
  *touched = true;
  failed = StreamStep("FlashBeginCompressed", FlashBeginCompressed(0, image.length, &state), state, image);
  char what[96];
  StreamWindow window = {0};
  uint32_t start = 0;
  for (size_t i = 0; !failed && i < plan.requestEnds.size(); ++i) {
    failed = StopPoint(UpdateSequence::STEP_PROGRAM);
    if (failed) return failed;
    uint32_t end = plan.requestEnds[i];
    std::snprintf(what, sizeof what, "FlashStreamData (stream bytes 0 to %u sent)", end);
    failed = StreamStep(what, FlashStreamData(plan.stream.data() + start, end - start, &window), state, image);
    Platform::ProgressAdvance(uint32_t(uint64_t(image.length) * end / plan.stream.size()));
    start = end;
  }
  if (!failed) {
    failed = StreamStep("FlashEndStream", FlashEndStream(&window, &state), state, image);
    RunSummary.programmedBytes = state.programmed;
    Platform::ProgressAdvance(state.programmed);
  }
  if (failed) return failed;
  if (state.programmed != image.length) {
    std::snprintf(DetailLine, sizeof DetailLine, "the agent programmed %u of the image's %u bytes from the stream",
                  state.programmed, image.length);
    return UpdateSequence::STEP_PROGRAM;
  }
  Platform::ProgressFinish();
  return UpdateSequence::STEP_PASSED;
}

UpdateSequence::Step UpdateSteps::VerifyChecksum(uint32_t length, uint16_t crc) {
  uint16_t flashCrc = 0;
  Step failed = FlashStep(UpdateSequence::STEP_CHECKSUM, "FlashChecksum",
                          FlashChecksum(0, length, UpdateSequence::CRC_START, &flashCrc));
  if (failed) return failed;
  RunSummary.flashCrc = flashCrc;
  RunSummary.crcVerified = flashCrc == crc;
  if (flashCrc == crc) return failed;
  std::snprintf(DetailLine, sizeof DetailLine, "the flash CRC 0x%04X differs from the image CRC 0x%04X", flashCrc, crc);
  return UpdateSequence::STEP_CHECKSUM;
}
