// The update sequence: every step runs once, in order, on the main thread;
// the first failure shows its message and ends the update. The steps that
// work on the flash are update_flash_steps.cpp's, the record of the run
// update_record.cpp's.
#include "app/update_sequence.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "app/update_steps.h"
#include "image/compressed_image.h"
#include "image/firmware_image.h"
#include "image/image_source.h"
#include "link/flash_commands.h"
#include "link/packet_link.h"
#include "link/serial_port.h"
#include "link/target_connection.h"
#include "platform/platform.h"

namespace {

using UpdateSequence::Step;
using UpdateSequence::StepEntry;
using UpdateSteps::DetailLine;
using UpdateSteps::RunSummary;

// Drives one update from entering the GPS update mode to the closing message. Update owns the run:
// it starts the keep-awake worker, switches the mode, loads the image unless the caller passed
// one, and hands it to RunSteps, which connects and then either leaves the flash to
// settings.flashWork or prepares, erases, programs and checks it. Step results travel upward with
// STEP_PASSED as zero, so a nonzero failed skips the later steps; the reason lies in DetailLine
// and the figures in RunSummary. LoadImage's record of the file decides at the end whether it may
// be deleted.
const char SHORTCUT_FORMAT[] = "%s\\GPS Firmware Update.lnk";

// The steps. Adding one: a value in enum Step, a row here, and the code
// that runs it returning the new value when it fails.
const char UNTOUCHED[] = "the flash was not touched";
const char RESET_AND_RETRY[] = "reset the GPS chip and try again";

// step, letter, what it does, what its failure means, the flash's state, what to try
const StepEntry STEPS[] = {
    {UpdateSequence::STEP_FIRMWARE_FILE, '1', "read and decode the firmware file",
     "the firmware file is missing, unreadable or not a valid S-record image", UNTOUCHED,
     "check the file: S3 data records from flash offset 0 and an S7 terminator"},
    {UpdateSequence::STEP_IMAGE_SOURCE, '2', "hand the decoded image to the programming loop",
     "the decoded image could not be prepared for programming", UNTOUCHED, "check that the file holds data records"},
    {UpdateSequence::STEP_CONNECT, '3',
     "open the serial port, upload the loader, set up the chip's clocks and line speed, upload the flash agent",
     "the GPS chip could not be reached, or did not take the loader or the agent", UNTOUCHED,
     "check that the chip is in update mode and was reset since the last attempt, and that the port is the chip's"},
    {UpdateSequence::STEP_AGENT_VERSION, '4', "take the flash agent's version text, which the updater holds itself",
     "the agent's version text could not be taken", UNTOUCHED, RESET_AND_RETRY},
    {UpdateSequence::STEP_IDENTIFY, '5', "identify the flash part",
     "no flash part was found, or not one the agent knows", UNTOUCHED,
     "check that the chip's flash part is one the agent knows"},
    {UpdateSequence::STEP_IMAGE_SIZE, '5', "check that the image fits the identified flash",
     "the image is larger than the identified flash", UNTOUCHED, "use a firmware file made for this flash part"},
    {UpdateSequence::STEP_BLANK_CHECK, '6', "check whether the image's range of the flash is blank",
     "the blank check could not be done", UNTOUCHED, RESET_AND_RETRY},
    {UpdateSequence::STEP_PAST_ERASE_LIMIT, '6',
     "check that the flash is blank where the image reaches past the sectors that are erased",
     "the image reaches past the erase limit (0x80000) over flash that is not blank there, and that part is never "
     "erased",
     UNTOUCHED, "use an image that ends below 0x80000, or a flash that is blank above it"},
    {UpdateSequence::STEP_FIRST_SECTOR, '7', "read the sector map up to the erase limit",
     "the flash's sector map could not be read", UNTOUCHED, RESET_AND_RETRY},
    {UpdateSequence::STEP_ERASE, '8', "erase the sectors below the erase limit, one by one", "a sector did not erase",
     "the flash is partly erased", "try again; if it fails at the same sector, the flash part is faulty"},
    {UpdateSequence::STEP_NEXT_SECTOR, '9', "read where the next sector lies",
     "the sector map could not be read during the erase", "the flash is partly erased", RESET_AND_RETRY},
    {UpdateSequence::STEP_IMAGE_READ, 'A', "take the next chunk of the image", "the image ended before its length",
     "the flash holds part of the new image", "try again"},
    {UpdateSequence::STEP_PROGRAM, 'B', "program the image chunk by chunk from flash offset 0",
     "the flash did not take the data", "the flash holds part of the new image",
     "try again; if it fails at the same offset, the flash part is faulty"},
    {UpdateSequence::STEP_CHECKSUM, 'C', "compare the flash's checksum with the image's",
     "the flash's checksum could not be read or differs from the image's", "the flash may not hold the image",
     "try again"},
};

// 1 while an update runs. The worker thread polls it and the main thread sets and clears it, hence
// the atomic.
std::atomic<uint32_t> gRunning{0};
// The firmware file as it was read; known only when it did not change
// while it was read.
Platform::FileIdentity gFirmwareRead;
// While this is false, DeleteFirmwareFile keeps the file whatever the path now names.
bool gFirmwareReadKnown = false;

void KeepAwakeWorker() {
  // Ends on whichever comes first: the run clearing gRunning, noticed after at most one sleep, or
  // the pass limit. 900 passes of 1000 ms bound the worker to about 15 minutes even if the flag
  // stays set.
  for (uint32_t pass = 0; gRunning.load() == 1 && pass < UpdateSequence::KEEP_AWAKE_PASSES; ++pass) {
    Platform::KeepAwakeRelease(Platform::KeepAwakeRequest(0));
    Platform::Sleep(UpdateSequence::KEEP_AWAKE_PERIOD_MS);
  }
}

// Deletes the Start-menu shortcut; the platform forms its path from the
// Programs folder in its own text form.
void RemoveShortcut() {
  Platform::DeleteInProgramsFolder(SHORTCUT_FORMAT);
}

// Deletes the firmware file only while it is the file that was read: one
// put in its place, or changed, since was never programmed and stays.
void DeleteFirmwareFile(const char* path) {
  Platform::FileIdentity now;
  // The order matters: now is filled by IdentifyFile before SameFile reads it, and gFirmwareRead
  // counts only when gFirmwareReadKnown is set.
  if (gFirmwareReadKnown && Platform::IdentifyFile(path, &now) && Platform::SameFile(now, gFirmwareRead)) {
    Platform::DeleteFile(path);
    return;
  }
  // The path may take the whole local path capacity; the extra 96 bytes hold the fixed words
  // around it.
  char text[Platform::LOCAL_PATH_CAPACITY + 96];
  std::snprintf(text, sizeof text, "the firmware file %s is not the file that was programmed; it is kept", path);
  Platform::ShowWarning(text);
}

// Names on a warning line why the GPS control command that switched the
// mode failed, when it did; a text longer than the line's room is cut.
void WarnOfGpsControlProblem() {
  const char* problem = Platform::GpsControlProblem();
  if (!*problem) return;
  char text[Platform::LOCAL_PATH_CAPACITY + 96];
  std::snprintf(text, sizeof text, "the GPS control command failed: %s", problem);
  Platform::ShowWarning(text);
}

Step OpenImageSource(const FirmwareImage& image, uint32_t* length) {
  // The length used by all later steps is the one ImageSource reports here, not image.length read
  // directly.
  uint32_t r = ImageSource::Open(image.bytes, image.length, length);
  if (r == 0) return UpdateSequence::STEP_PASSED;
  std::snprintf(DetailLine, sizeof DetailLine, "ImageSource::Open gave %u", r);
  return UpdateSequence::STEP_IMAGE_SOURCE;
}

// Says which speeds the chip's family holds after ERR_SPEED.
void DescribeSpeedRefusal(uint32_t speed) {
  // The family comes from the current connection, so this belongs after TargetConnection::Open has
  // returned, and DetailLine must already hold the text being extended.
  uint8_t chipId = TargetConnection::Current.chipId;
  char near[32];
  NearSpeedsText(speed, chipId, near, sizeof near);
  size_t n = std::strlen(DetailLine);
  std::snprintf(DetailLine + n, sizeof DetailLine - n,
                ": the UART of chip family 0x%02X would run at %u baud, more than %u %% off; nearest speeds that "
                "work: %s",
                chipId, UartRate(speed, chipId), SPEED_TOLERANCE_PERCENT, near);
}

Step Connect(uint32_t finalSpeed, uint32_t settleMs) {
  const char* port = Platform::SerialPortName(UpdateSequence::PORT_NAME);
  // Cleared first so that a fault left by an earlier exchange is not appended to this attempt's
  // failure text.
  LastLinkFault = LINK_FAULT_NONE;
  uint32_t r = TargetConnection::Open(port, finalSpeed, settleMs);
  if (r == 0) return UpdateSequence::STEP_PASSED;
  std::snprintf(DetailLine, sizeof DetailLine, "TargetConnection::Open on %s: link result %s (%u) while %s", port,
                LinkResultName(r), r, TargetConnection::StageText(TargetConnection::LastStage));
  // Measured after the common part is written; the port error below is appended at this offset.
  size_t n = std::strlen(DetailLine);
  // One cause is added at most: the speed explanation for ERR_SPEED, the system's serial error
  // when the port itself failed, otherwise the link fault if one is recorded.
  if (r == ERR_SPEED) {
    DescribeSpeedRefusal(finalSpeed);
  } else if (SerialPort::LastFault != SerialPort::FAULT_NONE && r == ERR_PORT) {
    std::snprintf(DetailLine + n, sizeof DetailLine - n, ": %s", Platform::SerialErrorText());
  } else {
    UpdateSteps::AppendLinkFault();
  }
  return UpdateSequence::STEP_CONNECT;
}

// "1 MiB", "512 KiB" or "1000 bytes".
void FormatSize(uint64_t bytes, char* out, size_t capacity) {
  const uint64_t KIB = 1024, MIB = 1024 * 1024;
  // Picks the largest unit that divides the size exactly, so nothing is rounded: 1572864 is no
  // whole number of MiB and gives "1536 KiB". Zero is divisible by everything, so it is excluded
  // and prints as "0 bytes".
  if (bytes != 0 && bytes % MIB == 0) {
    std::snprintf(out, capacity, "%llu MiB", (unsigned long long)(bytes / MIB));
  } else if (bytes != 0 && bytes % KIB == 0) {
    std::snprintf(out, capacity, "%llu KiB", (unsigned long long)(bytes / KIB));
  } else {
    std::snprintf(out, capacity, "%llu bytes", (unsigned long long)bytes);
  }
}

// Refuses an image larger than the identified flash, all devices on the
// bus counted, before anything is checked or erased.
Step CheckImageFits(uint32_t length, const FlashInfo& info, uint32_t interleave) {
  // An interleave of 0 counts as one device, so the capacity cannot become zero through it.
  uint32_t devices = interleave ? interleave : 1;
  // Widened before multiplying, since the product of two 32-bit values may not fit 32 bits. Two
  // devices of 0x80000 bytes give 0x100000, shown as "1 MiB".
  uint64_t capacity = uint64_t(info.size) * devices;
  // An image that fills the flash exactly still fits.
  if (length <= capacity) return UpdateSequence::STEP_PASSED;
  char size[32];
  FormatSize(capacity, size, sizeof size);
  if (devices == 1) {
    std::snprintf(DetailLine, sizeof DetailLine, "the image is %u bytes; the %s holds %s", length, info.name, size);
  } else {
    std::snprintf(DetailLine, sizeof DetailLine, "the image is %u bytes; %u %s devices hold %s", length, devices,
                  info.name, size);
  }
  return UpdateSequence::STEP_IMAGE_SIZE;
}

// The part as the summary shows it.
void NoteIdentified(const FlashInfo& info, uint32_t interleave) {
  std::snprintf(RunSummary.part, sizeof RunSummary.part, "%s", info.name);
  std::snprintf(RunSummary.maker, sizeof RunSummary.maker, "%s", info.maker);
  RunSummary.interleave = interleave;
  RunSummary.flashBytes = info.size * interleave;
  // The struct copy also copies pointers into the caller's local buffers, which vanish when the
  // run returns. The lines after it redirect name, maker and regions to the summary's own storage,
  // so LastSummary stays usable afterwards.
  RunSummary.info = info;
  RunSummary.info.name = RunSummary.part;
  RunSummary.info.maker = RunSummary.maker;
  // Copies the full array whatever the number of regions in use, so info.regions must point at
  // FLASH_REGION_CAPACITY entries, as both callers' buffers do.
  std::memcpy(RunSummary.regions, info.regions, sizeof RunSummary.regions);
  RunSummary.info.regions = RunSummary.regions;
  Platform::ProgressPart(info.name);
}

// Identification, the size check, the blank check and, over old content,
// the erase plan and the check beyond it: everything before the first
// erase.
Step Identify(uint32_t length, FlashInfo* info, uint32_t* interleave) {
  char version[FLASH_TEXT_CAPACITY];
  UpdateSteps::BeginPhase(UpdateSequence::PHASE_IDENTIFY);
  Step failed = UpdateSteps::FlashStep(UpdateSequence::STEP_AGENT_VERSION, "FlashGetVersion", FlashGetVersion(version));
  if (failed) return failed;
  failed =
      UpdateSteps::FlashStep(UpdateSequence::STEP_IDENTIFY, "FlashIdentify", FlashIdentify(0, 0, interleave, info));
  // Recorded before the size check, so a summary names the part even when the image turns out too
  // large for it.
  if (!failed) NoteIdentified(*info, *interleave);
  if (!failed) failed = CheckImageFits(length, *info, *interleave);
  return failed;
}

// Does all the checks that must pass before the first erase. The result in needsErase is
// meaningful only when STEP_PASSED is returned, because a failed check also leaves blank false.
Step Prepare(uint32_t length, FlashInfo* info, bool* needsErase) {
  uint32_t interleave = 0;
  Step failed = Identify(length, info, &interleave);
  // Taken after Identify, so the blank check is timed alone. This span lies inside the one
  // RunSteps measures around the whole call.
  double started = UpdateSteps::Seconds();
  bool blank = false;
  if (!failed) UpdateSteps::BeginPhase(UpdateSequence::PHASE_BLANK_CHECK);
  if (!failed) failed = UpdateSteps::CheckBlank(length, &blank);
  RunSummary.blank = blank;
  UpdateSteps::EndPhase(UpdateSequence::PHASE_BLANK_CHECK, &started);
  *needsErase = !blank;
  // On a blank range there is nothing to erase, so neither an erase plan nor the check past its
  // end is needed.
  if (failed || blank) return failed;
  uint32_t eraseEnd = 0;
  // PlanErase supplies the end of the erased area, from which CheckBeyondErase judges the rest of
  // the image's range.
  failed = UpdateSteps::PlanErase(info->size, &eraseEnd);
  return failed ? failed : UpdateSteps::CheckBeyondErase(length, eraseEnd);
}

// Identification, then the flash work of the settings in place of steps
// 6 to C. A failure after a stop request counts as interrupted.
Step RunFlashWork(const FirmwareImage& image, const UpdateSequence::Settings& settings, double* started) {
  char name[FLASH_TEXT_CAPACITY] = "", maker[FLASH_TEXT_CAPACITY] = "";
  FlashRegion regions[FLASH_REGION_CAPACITY];
  // info only points at the buffers above, so they must live as long as it does; here all of them
  // last until flashWork has returned.
  FlashInfo info = {name, maker, 0, 0, 0, regions, 0, 0, 0};
  uint32_t interleave = 0;
  Step failed = Identify(image.length, &info, &interleave);
  // Closed before the failure test, so a failed identification still has its time in the summary.
  UpdateSteps::EndPhase(UpdateSequence::PHASE_IDENTIFY, started);
  if (failed) return failed;
  RunSummary.onlyDiffering = true;
  // The callback writes its reason straight into DetailLine, where Update picks it up as for any
  // other step.
  failed = settings.flashWork(image, info, interleave, settings, &RunSummary, DetailLine, sizeof DetailLine);
  *started = UpdateSteps::Seconds();
  // Setting this makes Update end the run quietly instead of showing a failure message.
  if (failed && UpdateSteps::StopAsked.load()) UpdateSteps::StoppedOnRequest = true;
  return failed;
}

// The steps from the image source to the final checksum, in order; the
// first failure ends them.
Step RunSteps(const FirmwareImage& image, const UpdateSequence::Settings& settings) {
  uint32_t length = 0;
  Step failed = OpenImageSource(image, &length);
  CompressedImage::Plan plan;
  // Runs only once the image source is open. Without a compressor, or when it returns false,
  // compressed stays false and the image is programmed plain.
  bool compressed = !failed && settings.compressor && settings.compressor(image.bytes, length, &plan);
  // Stored before connecting, so the summary has the size and speed even if the chip is never
  // reached.
  RunSummary.imageBytes = length;
  RunSummary.speed = settings.finalSpeed;
  double started = UpdateSteps::Seconds();
  if (!failed) UpdateSteps::BeginPhase(UpdateSequence::PHASE_CONNECT);
  if (!failed) failed = Connect(settings.finalSpeed, settings.waits.portOpenMs);
  // A stop asked for while connecting takes effect here, before any flash command, and is reported
  // as STEP_CONNECT.
  if (!failed) failed = UpdateSteps::StopPoint(UpdateSequence::STEP_CONNECT);
  UpdateSteps::EndPhase(UpdateSequence::PHASE_CONNECT, &started);
  if (failed) return failed;
  // The replacement does its own identification and covers everything that follows, so none of the
  // steps below run after it.
  if (settings.flashWork) return RunFlashWork(image, settings, &started);
  char name[FLASH_TEXT_CAPACITY] = "", maker[FLASH_TEXT_CAPACITY] = "";
  FlashRegion regions[FLASH_REGION_CAPACITY];
  FlashInfo info = {name, maker, 0, 0, 0, regions, 0, 0, 0};
  bool needsErase = false, touched = false;
  failed = Prepare(length, &info, &needsErase);
  // Prepare times its blank check itself; the rest of it is identification.
  UpdateSteps::EndPhase(UpdateSequence::PHASE_IDENTIFY, &started);
  // Removes the nested blank check from the outer span: if Prepare took 5 s and 3 s of that was
  // the blank check, identification keeps 2 s.
  RunSummary.phaseSeconds[UpdateSequence::PHASE_IDENTIFY] -= RunSummary.phaseSeconds[UpdateSequence::PHASE_BLANK_CHECK];
  if (!failed && needsErase) UpdateSteps::BeginPhase(UpdateSequence::PHASE_ERASE);
  if (!failed && needsErase) failed = UpdateSteps::EraseSectors(info.size, &touched);
  // Called even when nothing was erased: the phase then gets next to no time, and started moves on
  // so that programming is not charged for earlier work.
  UpdateSteps::EndPhase(UpdateSequence::PHASE_ERASE, &started);
  // The programming pass receives this by address, and the resulting value is what VerifyChecksum
  // compares with the flash.
  uint16_t crc = UpdateSequence::CRC_START;
  if (!failed) {
    UpdateSteps::BeginPhase(UpdateSequence::PHASE_PROGRAM);
    // Set before the pass starts, so a failure during programming still shows which way was used.
    RunSummary.compressed = compressed;
    // skipErasedChunks reaches only the plain path; the compressed one does not take it.
    failed = compressed ? UpdateSteps::ProgramCompressed(image, plan, &crc, &touched)
                        : UpdateSteps::ProgramImage(length, settings.skipErasedChunks, &crc, &touched);
  }
  if (!failed) {
    // Filled only after a complete pass; otherwise it keeps the 0 that Update put there.
    RunSummary.lineBytes =
        compressed ? CompressedImage::CompressedLineBytes(plan) : CompressedImage::PlainLineBytes(length);
  }
  RunSummary.imageCrc = crc;
  UpdateSteps::EndPhase(UpdateSequence::PHASE_PROGRAM, &started);
  // Last stop point of the fixed steps before the checksum exchange; a stop taken here is reported
  // as STEP_CHECKSUM although the image has been programmed.
  if (!failed) failed = UpdateSteps::StopPoint(UpdateSequence::STEP_CHECKSUM);
  if (!failed) UpdateSteps::BeginPhase(UpdateSequence::PHASE_CHECKSUM);
  if (!failed) failed = UpdateSteps::VerifyChecksum(length, crc);
  UpdateSteps::EndPhase(UpdateSequence::PHASE_CHECKSUM, &started);
  return failed;
}

// The update from the GPS update mode on, with the image loaded already or,
// when loaded is nullptr, loading it from firmwarePath as step 1.
Step Update(const FirmwareImage* loaded, const char* firmwarePath, bool deleteFirmware,
            const UpdateSequence::Settings& settings) {
  // Cleared for each run so that Interrupted answers for this one, not for a run before it.
  UpdateSteps::StoppedOnRequest = false;
  // Must precede StartWorker: the worker tests for 1 on its first pass and would quit at once.
  gRunning.store(1);
  Platform::StartWorker(KeepAwakeWorker);
  UpdateSequence::GpsControl(1, settings.waits.modeSwitchMs);
  FirmwareImage image = loaded ? *loaded : FirmwareImage{nullptr, 0};
  // All zeros is the summary's starting state: empty texts, zero times and STEP_PASSED as failed
  // step. It has to come before LoadImage so that a refused file leaves no figures of the previous
  // run.
  std::memset(&RunSummary, 0, sizeof RunSummary);
  Step failed = loaded ? UpdateSequence::STEP_PASSED : UpdateSequence::LoadImage(firmwarePath, &image);
  if (!failed) failed = RunSteps(image, settings);
  RunSummary.failedStep = failed;
  // DetailLine may still hold the text of an earlier failure, so it is copied only when this run
  // failed.
  std::snprintf(RunSummary.detail, sizeof RunSummary.detail, "%s", failed ? DetailLine : "");
  if (failed) {
    // A stopped run shows no message, so the worker is ended here; on the other branch
    // ReportFailure does that itself.
    if (UpdateSteps::StoppedOnRequest) {
      gRunning.store(0);
    } else {
      UpdateSequence::ReportFailure(failed, DetailLine);
    }
    return failed;
  }
  // The finish undoes the setup in order: the flash is released, then the connection closed, and
  // only then is the update mode left.
  FlashRelease();
  TargetConnection::Close();
  UpdateSequence::GpsControl(0, settings.waits.modeSwitchMs);
  if (settings.waits.settleMs) Platform::Wait(settings.waits.settleMs, "Letting the GPS chip settle");
  // Cleared after the settling wait, so the device is kept awake through it as well.
  gRunning.store(0);
  RemoveShortcut();
  if (deleteFirmware) DeleteFirmwareFile(firmwarePath);
  Platform::ShowMessage(settings.successText, UpdateSequence::CAPTION, Platform::MESSAGE_INFORMATION);
  return UpdateSequence::STEP_PASSED;
}

}  // namespace

// Looks up by step and not by letter, because letters repeat: '5' stands for both identification
// and image size, '6' for both blank checks.
const UpdateSequence::StepEntry* UpdateSequence::StepFor(Step step) {
  for (const StepEntry& e : STEPS) {
    if (e.step == step) return &e;
  }
  return nullptr;
}

const UpdateSequence::StepEntry* UpdateSequence::Steps(uint32_t* count) {
  *count = sizeof STEPS / sizeof STEPS[0];
  // The table is static, so the pointer stays valid for the whole program.
  return STEPS;
}

void UpdateSequence::GpsControl(uint32_t value, uint32_t waitMs) {
  Platform::KernelIoControl(Platform::GPS_UPDATE_MODE_CONTROL, &value, sizeof value);
  // Comes before the sleep, so a failed command is named at once and not after the wait.
  WarnOfGpsControlProblem();
  Platform::Sleep(waitMs);
}

UpdateSequence::Step UpdateSequence::LoadImage(const char* firmwarePath, FirmwareImage* image, ImageTrailer* trailer) {
  Platform::FileIdentity before;
  // The identity is taken before and after reading. Only when both succeed and match does the file
  // count as known; a file replaced during the read is therefore never deleted later.
  bool known = Platform::IdentifyFile(firmwarePath, &before);
  ImageDiagnosis d = LoadFirmwareImage(firmwarePath, image, trailer);
  gFirmwareReadKnown =
      known && Platform::IdentifyFile(firmwarePath, &gFirmwareRead) && Platform::SameFile(before, gFirmwareRead);
  if (d.result == IMAGE_OK) return STEP_PASSED;
  int n = std::snprintf(DetailLine, sizeof DetailLine, "firmware file %s refused: %s (%s", firmwarePath,
                        ImageResultText(d.result), ImageResultName(d.result));
  // snprintf returns the length it wanted to write, so a value at or above the capacity means the
  // line was cut. Appending then would start past the buffer and wrap the remaining size.
  if (n > 0 && size_t(n) < sizeof DetailLine) {
    std::snprintf(DetailLine + n, sizeof DetailLine - n, d.line ? ", line %u)" : ")", d.line);
  }
  return STEP_FIRMWARE_FILE;
}

void UpdateSequence::ReportFailure(Step step, const char* detail) {
  char text[64];
  // The step must have a table entry, since the result of StepFor is used without a test;
  // STEP_PASSED has none. STEP_ERASE gives "Failed to update GPS firmware (8)."
  std::snprintf(text, sizeof text, "Failed to update GPS firmware (%c).", StepFor(step)->letter);
  // The worker is released before the message appears, so the device is not held awake while the
  // user reads it.
  gRunning.store(0);
  Platform::ShowMessage(text, CAPTION, Platform::MESSAGE_ERROR);
  Platform::ShowDetail(detail);
  RemoveShortcut();
}

bool UpdateSequence::Run(const char* firmwarePath, bool deleteFirmware, const Settings& settings) {
  Platform::ShowMessage(WARNING_TEXT, CAPTION, Platform::MESSAGE_EXCLAMATION);
  // Passing nullptr makes Update load the file itself, after the update mode has been entered.
  return Update(nullptr, firmwarePath, deleteFirmware, settings) == STEP_PASSED;
}

// With the image supplied, firmwarePath serves only the deletion at the end, which relies on the
// identity kept by the earlier LoadImage call.
UpdateSequence::Step UpdateSequence::RunLoaded(const FirmwareImage& image, const char* firmwarePath,
                                               bool deleteFirmware, const Settings& settings) {
  return Update(&image, firmwarePath, deleteFirmware, settings);
}
