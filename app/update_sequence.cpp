// The update sequence: every step runs once, in order, on the main thread;
// the first failure shows its message and ends the update.
#include "app/update_sequence.h"

#include <atomic>
#include <cstdio>

#include "platform/platform.h"
#include "image/firmware_image.h"
#include "image/image_source.h"
#include "link/flash_commands.h"
#include "link/target_connection.h"

namespace {

using UpdateSequence::Step;
using UpdateSequence::StepEntry;

const char SHORTCUT_FORMAT[] = "%s\\GPS Firmware Update.lnk";
const uint32_t BLANK = FLASH_OK;
const uint32_t NOT_BLANK = FLASH_ERR_NOT_BLANK;
const size_t DETAIL_CAPACITY = 512;

// The steps. Adding one: a value in enum Step, a row here, and the code
// that runs it returning the new value when it fails.
//
// step, letter, what it does, what its failure means
const StepEntry STEPS[] = {
    {UpdateSequence::STEP_FIRMWARE_FILE, '1', "read and decode the firmware file",
     "the firmware file is missing, unreadable or not a valid S-record image; the flash was not touched"},
    {UpdateSequence::STEP_IMAGE_SOURCE, '2', "hand the decoded image to the programming loop",
     "the decoded image could not be prepared for programming; the flash was not touched"},
    {UpdateSequence::STEP_CONNECT, '3',
     "open the serial port, upload the loader, set up the chip's clocks and line speed, upload the flash agent",
     "the GPS chip could not be reached, or did not take the loader or the agent; the flash was not touched"},
    {UpdateSequence::STEP_AGENT_VERSION, '4', "ask the flash agent for its version",
     "the flash agent did not answer; the flash was not touched"},
    {UpdateSequence::STEP_IDENTIFY, '5', "identify the flash part",
     "no flash part was found, or not one the agent knows; the flash was not touched"},
    {UpdateSequence::STEP_BLANK_CHECK, '6', "check whether the image's range of the flash is blank",
     "the blank check could not be done; the flash was not touched"},
    {UpdateSequence::STEP_FIRST_SECTOR, '7', "read where the first sector lies",
     "the flash's sector map could not be read; the flash was not touched"},
    {UpdateSequence::STEP_ERASE, '8', "erase the sectors below the erase limit, one by one",
     "a sector did not erase; the flash is partly erased"},
    {UpdateSequence::STEP_NEXT_SECTOR, '9', "read where the next sector lies",
     "the sector map could not be read during the erase; the flash is partly erased"},
    {UpdateSequence::STEP_IMAGE_READ, 'A', "take the next chunk of the image",
     "the image ended before its length; the flash holds part of the new image"},
    {UpdateSequence::STEP_PROGRAM, 'B', "program the image chunk by chunk from flash offset 0",
     "the flash did not take the data; it holds part of the new image"},
    {UpdateSequence::STEP_CHECKSUM, 'C', "compare the flash's checksum with the image's",
     "the flash's checksum could not be read or differs from the image's; the flash may not hold the image"},
};

std::atomic<uint32_t> gRunning{0};
char gDetail[DETAIL_CAPACITY];
uint8_t gChunk[UpdateSequence::CHUNK_SIZE];

void KeepAwakeWorker() {
  for (uint32_t pass = 0; gRunning.load() == 1 && pass < UpdateSequence::KEEP_AWAKE_PASSES; ++pass) {
    Platform::KeepAwakeRelease(Platform::KeepAwakeRequest(0));
    Platform::Sleep(UpdateSequence::KEEP_AWAKE_PERIOD_MS);
  }
}

// Deletes the Start-menu shortcut. A path that does not fit is not deleted.
void RemoveShortcut() {
  char folder[Platform::PATH_CAPACITY];
  char shortcut[Platform::PATH_CAPACITY];
  char local[Platform::PATH_CAPACITY];
  if (!Platform::ProgramsFolder(folder, sizeof folder)) return;
  if (size_t(std::snprintf(shortcut, sizeof shortcut, SHORTCUT_FORMAT, folder)) >= sizeof shortcut) return;
  if (!Platform::LocalPath(shortcut, local, sizeof local)) return;
  Platform::DeleteFile(local);
}

// Ends the update at the failing step: its message, the detail line held in
// gDetail, and the shortcut removal.
void ReportFailure(Step step) {
  char text[64];
  std::snprintf(text, sizeof text, "Failed to update GPS firmware (%c).", UpdateSequence::StepFor(step)->letter);
  gRunning.store(0);
  Platform::ShowMessage(text, UpdateSequence::CAPTION, Platform::MESSAGE_ERROR);
  Platform::ShowDetail(gDetail);
  RemoveShortcut();
}

// Describes the result of a flash operation in gDetail: a failed exchange or
// the agent's status word.
void DescribeFlashResult(const char* what, uint32_t result) {
  const char* name = FlashStatusName(result);
  if (result == ERR_LINK) {
    std::snprintf(gDetail, sizeof gDetail, "%s: link result ERR_LINK (%u)", what, result);
  } else if (name) {
    std::snprintf(gDetail, sizeof gDetail, "%s: agent status %s (%u)", what, name, result);
  } else {
    std::snprintf(gDetail, sizeof gDetail, "%s: agent status %u (not a known status)", what, result);
  }
}

// Every step below gives STEP_PASSED, or the failing step with gDetail
// saying what failed.

// A flash operation's result: STEP_PASSED for 0, else step.
Step FlashStep(Step step, const char* what, uint32_t result) {
  if (result == 0) return UpdateSequence::STEP_PASSED;
  DescribeFlashResult(what, result);
  return step;
}

Step LoadImage(const char* firmwarePath, FirmwareImage* image) {
  ImageDiagnosis d = LoadFirmwareImage(firmwarePath, image);
  if (d.result == IMAGE_OK) return UpdateSequence::STEP_PASSED;
  int n = std::snprintf(gDetail, sizeof gDetail, "firmware file %s refused: %s (%s", firmwarePath,
                        ImageResultText(d.result), ImageResultName(d.result));
  if (n > 0 && size_t(n) < sizeof gDetail) {
    std::snprintf(gDetail + n, sizeof gDetail - n, d.line ? ", line %u)" : ")", d.line);
  }
  return UpdateSequence::STEP_FIRMWARE_FILE;
}

Step OpenImageSource(const FirmwareImage& image, uint32_t* length) {
  uint32_t r = ImageSource::Open(image.bytes, image.length, length);
  if (r == 0) return UpdateSequence::STEP_PASSED;
  std::snprintf(gDetail, sizeof gDetail, "ImageSource::Open gave %u", r);
  return UpdateSequence::STEP_IMAGE_SOURCE;
}

Step Connect() {
  const char* port = Platform::SerialPortName(UpdateSequence::PORT_NAME);
  uint32_t r = TargetConnection::Open(port, UpdateSequence::FINAL_SPEED);
  if (r == 0) return UpdateSequence::STEP_PASSED;
  std::snprintf(gDetail, sizeof gDetail, "TargetConnection::Open on %s: link result %s (%u)", port,
                LinkResultName(r), r);
  return UpdateSequence::STEP_CONNECT;
}

// Blank-checks the image's range; *blank tells whether it is.
Step CheckBlank(uint32_t length, bool* blank) {
  uint32_t r = FlashBlankCheck(0, length);
  *blank = r == BLANK;
  if (r == BLANK || r == NOT_BLANK) return UpdateSequence::STEP_PASSED;
  DescribeFlashResult("FlashBlankCheck", r);
  return UpdateSequence::STEP_BLANK_CHECK;
}

// Erases sector by sector from sector 0 until a sector starts at or above
// the erase limit or ends at or beyond the flash size.
Step EraseSectors(uint32_t flashSize) {
  uint32_t start = 0, size = 0;
  uint32_t total = flashSize < UpdateSequence::ERASE_LIMIT ? flashSize : UpdateSequence::ERASE_LIMIT;
  Step failed = FlashStep(UpdateSequence::STEP_FIRST_SECTOR, "FlashSectorInfo of sector 0",
                          FlashSectorInfo(0, &start, &size));
  if (failed) return failed;
  Platform::ProgressStart("Erasing", total);
  char what[64];
  for (uint32_t index = 1; start < UpdateSequence::ERASE_LIMIT; ++index) {
    std::snprintf(what, sizeof what, "FlashEraseSector at 0x%08X (0x%X bytes)", start, size);
    failed = FlashStep(UpdateSequence::STEP_ERASE, what, FlashEraseSector(start, size));
    if (failed) return failed;
    uint32_t end = start + size;
    Platform::ProgressAdvance(end < total ? end : total);
    if (end >= flashSize) break;
    std::snprintf(what, sizeof what, "FlashSectorInfo of sector %u", index);
    failed = FlashStep(UpdateSequence::STEP_NEXT_SECTOR, what, FlashSectorInfo(index, &start, &size));
    if (failed) return failed;
  }
  Platform::ProgressFinish();
  return UpdateSequence::STEP_PASSED;
}

// Programs the image chunk by chunk from flash offset 0, folding each chunk
// into *crc.
Step ProgramImage(uint32_t length, uint16_t* crc) {
  Platform::ProgressStart("Programming", length);
  char what[64];
  for (uint32_t offset = 0; offset < length;) {
    uint32_t chunk = length - offset < UpdateSequence::CHUNK_SIZE ? length - offset : UpdateSequence::CHUNK_SIZE;
    uint32_t r = ImageSource::Read(gChunk, chunk);
    if (r != 0) {
      std::snprintf(gDetail, sizeof gDetail, "ImageSource::Read of %u bytes at offset %u gave %u", chunk, offset, r);
      return UpdateSequence::STEP_IMAGE_READ;
    }
    *crc = Crc16::Update(gChunk, chunk, *crc);
    std::snprintf(what, sizeof what, "FlashProgram of %u bytes at 0x%08X", chunk, offset);
    Step failed = FlashStep(UpdateSequence::STEP_PROGRAM, what, FlashProgram(offset, gChunk, chunk));
    if (failed) return failed;
    offset += chunk;
    Platform::ProgressAdvance(offset);
  }
  Platform::ProgressFinish();
  return UpdateSequence::STEP_PASSED;
}

// Compares the flash's checksum over the image's range with the image's.
Step VerifyChecksum(uint32_t length, uint16_t crc) {
  uint16_t flashCrc = 0;
  Step failed = FlashStep(UpdateSequence::STEP_CHECKSUM, "FlashChecksum",
                          FlashChecksum(0, length, UpdateSequence::CRC_START, &flashCrc));
  if (failed || flashCrc == crc) return failed;
  std::snprintf(gDetail, sizeof gDetail, "the flash CRC 0x%04X differs from the image CRC 0x%04X", flashCrc, crc);
  return UpdateSequence::STEP_CHECKSUM;
}

// The steps from the firmware file to the final checksum, in order; the
// first failure ends them.
Step RunSteps(const char* firmwarePath) {
  FirmwareImage image;
  uint32_t length = 0;
  Step failed = LoadImage(firmwarePath, &image);
  if (!failed) failed = OpenImageSource(image, &length);
  if (!failed) failed = Connect();
  if (failed) return failed;
  char version[FLASH_TEXT_CAPACITY];
  failed = FlashStep(UpdateSequence::STEP_AGENT_VERSION, "FlashGetVersion", FlashGetVersion(version));
  if (failed) return failed;
  char name[FLASH_TEXT_CAPACITY] = "", maker[FLASH_TEXT_CAPACITY] = "";
  FlashRegion regions[FLASH_REGION_CAPACITY];
  FlashInfo info = {name, maker, 0, 0, 0, regions, 0, 0, 0};
  uint32_t interleave = 0;
  failed = FlashStep(UpdateSequence::STEP_IDENTIFY, "FlashIdentify", FlashIdentify(0, 0, &interleave, &info));
  bool blank = false;
  if (!failed) failed = CheckBlank(length, &blank);
  if (!failed && !blank) failed = EraseSectors(info.size);
  uint16_t crc = UpdateSequence::CRC_START;
  if (!failed) failed = ProgramImage(length, &crc);
  if (!failed) failed = VerifyChecksum(length, crc);
  return failed;
}

}  // namespace

const UpdateSequence::StepEntry* UpdateSequence::StepFor(Step step) {
  for (const StepEntry& e : STEPS) {
    if (e.step == step) return &e;
  }
  return nullptr;
}

void UpdateSequence::GpsControl(uint32_t value) {
  Platform::KernelIoControl(Platform::GPS_UPDATE_MODE_CONTROL, &value, sizeof value);
  Platform::Sleep(GPS_CONTROL_WAIT_MS);
}

bool UpdateSequence::Run(const char* firmwarePath, bool deleteFirmware) {
  Platform::ShowMessage(WARNING_TEXT, CAPTION, Platform::MESSAGE_EXCLAMATION);
  gRunning.store(1);
  Platform::StartWorker(KeepAwakeWorker);
  GpsControl(1);
  Step failed = RunSteps(firmwarePath);
  if (failed) {
    ReportFailure(failed);
    return false;
  }
  FlashRelease();
  TargetConnection::Close();
  GpsControl(0);
  Platform::Wait(SUCCESS_WAIT_MS, "Letting the GPS chip settle");
  gRunning.store(0);
  RemoveShortcut();
  if (deleteFirmware) Platform::DeleteFile(firmwarePath);
  Platform::ShowMessage(SUCCESS_TEXT, CAPTION, Platform::MESSAGE_INFORMATION);
  return true;
}
