#pragma once
// What the update sequence's files share, and no one else uses (the
// sequence's interface is app/update_sequence.h): the record of the run in
// progress (update_record.cpp: its summary, the detail line of a failure,
// the stop request, the phase times) and the steps that work on the flash
// from the blank check to the checksum (update_flash_steps.cpp). The order
// of the steps is update_sequence.cpp's.
//
// Every step gives STEP_PASSED, or the failing step with DetailLine saying
// what failed.
#include <atomic>
#include <cstdint>

#include "app/update_sequence.h"
#include "image/compressed_image.h"
#include "image/firmware_image.h"

namespace UpdateSteps {

using UpdateSequence::Step;

// ---- The record of the run ------------------------------------------------
// What the run has done so far (UpdateSequence::LastSummary).
extern UpdateSequence::Summary RunSummary;
// What failed, for the failure's detail line (UpdateSequence::Detail).
extern char DetailLine[UpdateSequence::DETAIL_CAPACITY];
// Set by UpdateSequence::RequestStop, also from a signal handler.
extern std::atomic<bool> StopAsked;
// The run ended on a stop request (UpdateSequence::Interrupted).
extern bool StoppedOnRequest;

// Appends ": <what went wrong on the line>" to DetailLine when the last
// exchange failed in a way the host can tell.
void AppendLinkFault();
// Describes the result of a flash operation in DetailLine: a failed
// exchange or the agent's status word.
void DescribeFlashResult(const char* what, uint32_t result);
// A flash operation's result: STEP_PASSED for 0, else step.
Step FlashStep(Step step, const char* what, uint32_t result);
// At an exchange boundary: step, marked as interrupted, when a stop was
// requested; else STEP_PASSED.
Step StopPoint(Step step);

// Seconds on a steady clock, for the phase times.
double Seconds();
// Tells the platform's progress that the phase begins.
void BeginPhase(UpdateSequence::Phase phase);
// Adds the time since *started to the phase's time in the summary and
// restarts *started.
void EndPhase(UpdateSequence::Phase phase, double* started);

// ---- The flash work, steps 6 to C -----------------------------------------
// Blank-checks the image's range; *blank tells whether it is.
Step CheckBlank(uint32_t length, bool* blank);
// Walks the sector map as the erase will: from sector 0 until a sector
// starts at or above the erase limit or ends at or beyond the flash size.
// *eraseEnd receives the end of the last sector the erase covers (0 when
// none). Nothing is erased.
Step PlanErase(uint32_t flashSize, uint32_t* eraseEnd);
// What lies beyond the erased sectors is kept, so an image that reaches
// there needs that flash blank already.
Step CheckBeyondErase(uint32_t length, uint32_t eraseEnd);
// Erases sector by sector from sector 0 until a sector starts at or above
// the erase limit or ends at or beyond the flash size. *touched is set
// once the first erase has been asked for.
Step EraseSectors(uint32_t flashSize, bool* touched);
// Programs the image chunk by chunk from flash offset 0 (ImageSource
// gives the chunks), folding each chunk into *crc; with skipErased, chunks
// that are all 0xFF are not sent (the flash under the image is erased by
// now). *touched is set once the first chunk has been sent.
Step ProgramImage(uint32_t length, bool skipErased, uint16_t* crc, bool* touched);
// Programs the image from flash offset 0 through the agent's decoder, the
// planned requests sent ahead of their answers (up to STREAM_WINDOW in
// flight), and folds the image into *crc. The closing request tells the
// whole result; the agent must end having programmed every byte. *touched
// as ProgramImage.
Step ProgramCompressed(const FirmwareImage& image, const CompressedImage::Plan& plan, uint16_t* crc, bool* touched);
// Compares the flash's checksum over the image's range with the image's.
Step VerifyChecksum(uint32_t length, uint16_t crc);

}  // namespace UpdateSteps
