// The update sequence: every step runs once, in order, on the main thread;
// the first failure shows its message and ends the update.
#include "app/update_sequence.h"

#include <atomic>
#include <cstdio>

#include "app/platform.h"
#include "image/firmware_image.h"
#include "image/image_source.h"
#include "link/flash_commands.h"
#include "link/target_connection.h"

namespace {

const char SHORTCUT_FORMAT[] = "%s\\GPS Firmware Update.lnk";
const uint32_t BLANK = FLASH_OK;
const uint32_t NOT_BLANK = FLASH_ERR_NOT_BLANK;
const size_t DETAIL_CAPACITY = 512;

std::atomic<uint32_t> gRunning{0};
char gDetail[DETAIL_CAPACITY];
uint8_t gChunk[UpdateSequence::CHUNK_SIZE];

void KeepAwakeWorker() {
  for (uint32_t pass = 0; gRunning.load() == 1 && pass < UpdateSequence::KEEP_AWAKE_PASSES; ++pass) {
    Platform::KeepAwakeSecond(Platform::KeepAwakeFirst(0));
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
// gDetail, and the shortcut removal. Always false.
bool ReportFailure(char step) {
  char text[64];
  std::snprintf(text, sizeof text, "Failed to update GPS firmware (%c).", step);
  gRunning.store(0);
  Platform::ShowMessage(text, UpdateSequence::CAPTION, Platform::MESSAGE_ERROR);
  Platform::ShowDetail(gDetail);
  RemoveShortcut();
  return false;
}

// Describes the result of a flash operation: a failed exchange or the
// agent's status word.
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

// True (the failure reported) when a flash operation gave a non-zero result.
bool FlashStepFails(char step, const char* what, uint32_t result) {
  if (result == 0) return false;
  DescribeFlashResult(what, result);
  ReportFailure(step);
  return true;
}

// Erases sector by sector from sector 0 until a sector starts at or above
// the erase limit or ends at or beyond the flash size. 0, or the failing
// step's letter.
char EraseSectors(uint32_t flashSize) {
  uint32_t start = 0, size = 0;
  uint32_t total = flashSize < UpdateSequence::ERASE_LIMIT ? flashSize : UpdateSequence::ERASE_LIMIT;
  uint32_t r = FlashSectorInfo(0, &start, &size);
  if (r != 0) {
    DescribeFlashResult("FlashSectorInfo of sector 0", r);
    return '7';
  }
  Platform::ProgressStart("Erasing", total);
  for (uint32_t index = 1; start < UpdateSequence::ERASE_LIMIT; ++index) {
    r = FlashEraseSector(start, size);
    if (r != 0) {
      char what[64];
      std::snprintf(what, sizeof what, "FlashEraseSector at 0x%08X (0x%X bytes)", start, size);
      DescribeFlashResult(what, r);
      return '8';
    }
    uint32_t end = start + size;
    Platform::ProgressAdvance(end < total ? end : total);
    if (end >= flashSize) break;
    r = FlashSectorInfo(index, &start, &size);
    if (r != 0) {
      char what[64];
      std::snprintf(what, sizeof what, "FlashSectorInfo of sector %u", index);
      DescribeFlashResult(what, r);
      return '9';
    }
  }
  Platform::ProgressFinish();
  return 0;
}

// Programs the image chunk by chunk from flash offset 0, folding each chunk
// into *crc. 0, or the failing step's letter.
char ProgramImage(uint32_t length, uint16_t* crc) {
  Platform::ProgressStart("Programming", length);
  for (uint32_t offset = 0; offset < length;) {
    uint32_t chunk = length - offset < UpdateSequence::CHUNK_SIZE ? length - offset : UpdateSequence::CHUNK_SIZE;
    uint32_t r = ImageSource::Read(gChunk, chunk);
    if (r != 0) {
      std::snprintf(gDetail, sizeof gDetail, "ImageSource::Read of %u bytes at offset %u gave %u", chunk, offset, r);
      return 'A';
    }
    *crc = Crc16::Update(gChunk, chunk, *crc);
    r = FlashProgram(offset, gChunk, chunk);
    if (r != 0) {
      char what[64];
      std::snprintf(what, sizeof what, "FlashProgram of %u bytes at 0x%08X", chunk, offset);
      DescribeFlashResult(what, r);
      return 'B';
    }
    offset += chunk;
    Platform::ProgressAdvance(offset);
  }
  Platform::ProgressFinish();
  return 0;
}

// The steps from the firmware file to the final checksum; true when all
// passed (the failure has been reported otherwise).
bool RunSteps(const char* firmwarePath) {
  FirmwareImage image;
  ImageDiagnosis d = LoadFirmwareImage(firmwarePath, &image);
  if (d.result != IMAGE_OK) {
    int n = std::snprintf(gDetail, sizeof gDetail, "firmware file %s refused: %s (%s", firmwarePath,
                          ImageResultText(d.result), ImageResultName(d.result));
    if (n > 0 && size_t(n) < sizeof gDetail) {
      std::snprintf(gDetail + n, sizeof gDetail - n, d.line ? ", line %u)" : ")", d.line);
    }
    return ReportFailure('1');
  }
  uint32_t length = 0;
  uint32_t r = ImageSource::Open(image.bytes, image.length, &length);
  if (r != 0) {
    std::snprintf(gDetail, sizeof gDetail, "ImageSource::Open gave %u", r);
    return ReportFailure('2');
  }
  const char* port = Platform::SerialPortName(UpdateSequence::PORT_NAME);
  r = TargetConnection::Open(port, UpdateSequence::FINAL_SPEED);
  if (r != 0) {
    std::snprintf(gDetail, sizeof gDetail, "TargetConnection::Open on %s: link result %s (%u)", port,
                  LinkResultName(r), r);
    return ReportFailure('3');
  }
  char version[FLASH_TEXT_CAPACITY];
  if (FlashStepFails('4', "FlashGetVersion", FlashGetVersion(version))) return false;
  char name[FLASH_TEXT_CAPACITY] = "", maker[FLASH_TEXT_CAPACITY] = "";
  FlashRegion regions[FLASH_REGION_CAPACITY];
  FlashInfo info = {name, maker, 0, 0, 0, regions, 0, 0, 0};
  uint32_t interleave = 0;
  if (FlashStepFails('5', "FlashIdentify", FlashIdentify(0, 0, &interleave, &info))) return false;
  uint32_t blank = FlashBlankCheck(0, length);
  if (blank != BLANK && blank != NOT_BLANK) {
    DescribeFlashResult("FlashBlankCheck", blank);
    return ReportFailure('6');
  }
  char failed = blank == NOT_BLANK ? EraseSectors(info.size) : 0;
  uint16_t crc = UpdateSequence::CRC_START;
  if (!failed) failed = ProgramImage(length, &crc);
  if (failed) return ReportFailure(failed);
  uint16_t flashCrc = 0;
  if (FlashStepFails('C', "FlashChecksum", FlashChecksum(0, length, UpdateSequence::CRC_START, &flashCrc))) {
    return false;
  }
  if (flashCrc != crc) {
    std::snprintf(gDetail, sizeof gDetail, "the flash CRC 0x%04X differs from the image CRC 0x%04X", flashCrc, crc);
    return ReportFailure('C');
  }
  return true;
}

}  // namespace

void UpdateSequence::GpsControl(uint32_t value) {
  Platform::KernelIoControl(GPS_CONTROL_CODE, &value, sizeof value);
  Platform::Sleep(GPS_CONTROL_WAIT_MS);
}

uint32_t UpdateSequence::Running() { return gRunning.load(); }

bool UpdateSequence::Run(const char* firmwarePath, bool deleteFirmware) {
  Platform::ShowMessage(WARNING_TEXT, CAPTION, Platform::MESSAGE_EXCLAMATION);
  gRunning.store(1);
  Platform::StartWorker(KeepAwakeWorker);
  GpsControl(1);
  if (!RunSteps(firmwarePath)) return false;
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
