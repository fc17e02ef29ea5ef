// The update sequence: every step runs once, in order, on the main thread;
// the first failure shows its message and ends the update.
#include "app/update_sequence.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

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

const char SHORTCUT_FORMAT[] = "%s\\GPS Firmware Update.lnk";
const uint32_t BLANK = FLASH_OK;
const uint32_t NOT_BLANK = FLASH_ERR_NOT_BLANK;

const char* const PHASE_NAMES[UpdateSequence::PHASE_COUNT] = {"connect", "identify", "blank check",
                                                              "erase",   "program",  "checksum"};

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

std::atomic<uint32_t> gRunning{0};
std::atomic<bool> gStopRequested{false};
bool gInterrupted = false;
UpdateSequence::Summary gSummary;
char gDetail[UpdateSequence::DETAIL_CAPACITY];
uint8_t gChunk[UpdateSequence::CHUNK_SIZE];
static_assert(COMPRESSED_PIECE_SIZE <= UpdateSequence::CHUNK_SIZE, "a stream piece fits the chunk buffer");
uint8_t gReadBack[FLASH_DATA_MAX];
// The firmware file as it was read; known only when it did not change
// while it was read.
Platform::FileIdentity gFirmwareRead;
bool gFirmwareReadKnown = false;

void KeepAwakeWorker() {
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
  if (gFirmwareReadKnown && Platform::IdentifyFile(path, &now) && Platform::SameFile(now, gFirmwareRead)) {
    Platform::DeleteFile(path);
    return;
  }
  char text[Platform::LOCAL_PATH_CAPACITY + 96];
  std::snprintf(text, sizeof text, "the firmware file %s is not the file that was programmed; it is kept", path);
  Platform::ShowWarning(text);
}

// Appends ": <what went wrong on the line>" to gDetail when the last
// exchange failed in a way the host can tell.
void AppendLinkFault() {
  if (LastLinkFault == LINK_FAULT_NONE) return;
  size_t n = std::strlen(gDetail);
  std::snprintf(gDetail + n, sizeof gDetail - n, ": %s", LinkFaultText(LastLinkFault));
}

// Describes the result of a flash operation in gDetail: a failed exchange or
// the agent's status word.
void DescribeFlashResult(const char* what, uint32_t result) {
  const char* name = FlashStatusName(result);
  if (result == ERR_LINK) {
    std::snprintf(gDetail, sizeof gDetail, "%s: link result ERR_LINK (%u)", what, result);
    AppendLinkFault();
  } else if (name) {
    std::snprintf(gDetail, sizeof gDetail, "%s: agent status %s (%u)", what, name, result);
  } else {
    std::snprintf(gDetail, sizeof gDetail, "%s: agent status %u (not a known status)", what, result);
  }
}

// Every step below gives STEP_PASSED, or the failing step with gDetail
// saying what failed.

// Seconds on a steady clock, for the phase times.
double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Tells the platform's progress that the phase begins.
void BeginPhase(UpdateSequence::Phase phase) {
  Platform::ProgressPhase(PHASE_NAMES[phase]);
}

// Adds the time since *started to the phase's time in the summary and
// restarts *started.
void EndPhase(UpdateSequence::Phase phase, double* started) {
  double now = Seconds();
  gSummary.phaseSeconds[phase] += now - *started;
  *started = now;
}

// A flash operation's result: STEP_PASSED for 0, else step.
Step FlashStep(Step step, const char* what, uint32_t result) {
  if (result == 0) return UpdateSequence::STEP_PASSED;
  DescribeFlashResult(what, result);
  return step;
}

// At an exchange boundary: step, marked as interrupted, when a stop was
// requested; else STEP_PASSED.
Step StopPoint(Step step) {
  if (!gStopRequested.load()) return UpdateSequence::STEP_PASSED;
  gInterrupted = true;
  std::snprintf(gDetail, sizeof gDetail, "stopped on request");
  return step;
}

Step OpenImageSource(const FirmwareImage& image, uint32_t* length) {
  uint32_t r = ImageSource::Open(image.bytes, image.length, length);
  if (r == 0) return UpdateSequence::STEP_PASSED;
  std::snprintf(gDetail, sizeof gDetail, "ImageSource::Open gave %u", r);
  return UpdateSequence::STEP_IMAGE_SOURCE;
}

// Says which speeds the chip's family holds after ERR_SPEED.
void DescribeSpeedRefusal(uint32_t speed) {
  uint8_t chipId = TargetConnection::Current.chipId;
  char near[32];
  NearSpeedsText(speed, chipId, near, sizeof near);
  size_t n = std::strlen(gDetail);
  std::snprintf(gDetail + n, sizeof gDetail - n,
                ": the UART of chip family 0x%02X would run at %u baud, more than %u %% off; nearest speeds that "
                "work: %s",
                chipId, UartRate(speed, chipId), SPEED_TOLERANCE_PERCENT, near);
}

Step Connect(uint32_t finalSpeed, uint32_t settleMs) {
  const char* port = Platform::SerialPortName(UpdateSequence::PORT_NAME);
  LastLinkFault = LINK_FAULT_NONE;
  uint32_t r = TargetConnection::Open(port, finalSpeed, settleMs);
  if (r == 0) return UpdateSequence::STEP_PASSED;
  std::snprintf(gDetail, sizeof gDetail, "TargetConnection::Open on %s: link result %s (%u) while %s", port,
                LinkResultName(r), r, TargetConnection::StageText(TargetConnection::LastStage));
  size_t n = std::strlen(gDetail);
  if (r == ERR_SPEED) {
    DescribeSpeedRefusal(finalSpeed);
  } else if (SerialPort::LastFault != SerialPort::FAULT_NONE && r == ERR_PORT) {
    std::snprintf(gDetail + n, sizeof gDetail - n, ": %s", Platform::SerialErrorText());
  } else {
    AppendLinkFault();
  }
  return UpdateSequence::STEP_CONNECT;
}

// "1 MiB", "512 KiB" or "1000 bytes".
void FormatSize(uint64_t bytes, char* out, size_t capacity) {
  const uint64_t KIB = 1024, MIB = 1024 * 1024;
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
  uint32_t devices = interleave ? interleave : 1;
  uint64_t capacity = uint64_t(info.size) * devices;
  if (length <= capacity) return UpdateSequence::STEP_PASSED;
  char size[32];
  FormatSize(capacity, size, sizeof size);
  if (devices == 1) {
    std::snprintf(gDetail, sizeof gDetail, "the image is %u bytes; the %s holds %s", length, info.name, size);
  } else {
    std::snprintf(gDetail, sizeof gDetail, "the image is %u bytes; %u %s devices hold %s", length, devices, info.name,
                  size);
  }
  return UpdateSequence::STEP_IMAGE_SIZE;
}

// Blank-checks the image's range; *blank tells whether it is.
Step CheckBlank(uint32_t length, bool* blank) {
  uint32_t r = FlashBlankCheck(0, length);
  *blank = r == BLANK;
  if (r == BLANK || r == NOT_BLANK) return UpdateSequence::STEP_PASSED;
  DescribeFlashResult("FlashBlankCheck", r);
  return UpdateSequence::STEP_BLANK_CHECK;
}

// Walks the sector map as the erase will: from sector 0 until a sector
// starts at or above the erase limit or ends at or beyond the flash size.
// *eraseEnd receives the end of the last sector the erase covers (0 when
// none). Nothing is erased.
Step PlanErase(uint32_t flashSize, uint32_t* eraseEnd) {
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

// What lies beyond the erased sectors is kept, so an image that reaches
// there needs that flash blank already.
Step CheckBeyondErase(uint32_t length, uint32_t eraseEnd) {
  if (length <= eraseEnd) return UpdateSequence::STEP_PASSED;
  uint32_t r = FlashBlankCheck(eraseEnd, length - eraseEnd);
  if (r == BLANK) return UpdateSequence::STEP_PASSED;
  if (r != NOT_BLANK) return FlashStep(UpdateSequence::STEP_BLANK_CHECK, "FlashBlankCheck beyond the erase", r);
  std::snprintf(gDetail, sizeof gDetail,
                "the image ends at 0x%X, but the flash from 0x%X (the end of the sectors below the erase limit "
                "0x%X) is not blank; nothing was erased",
                length, eraseEnd, UpdateSequence::ERASE_LIMIT);
  return UpdateSequence::STEP_PAST_ERASE_LIMIT;
}

// Erases sector by sector from sector 0 until a sector starts at or above
// the erase limit or ends at or beyond the flash size. *touched is set
// once the first erase has been asked for.
Step EraseSectors(uint32_t flashSize, bool* touched) {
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
    ++gSummary.erasedSectors;
    gSummary.erasedBytes += size;
    Platform::ProgressAdvance(end < total ? end : total);
    if (end >= flashSize) break;
    std::snprintf(what, sizeof what, "FlashSectorInfo of sector %u", index);
    failed = FlashStep(UpdateSequence::STEP_NEXT_SECTOR, what, FlashSectorInfo(index, &start, &size));
    if (failed) return failed;
  }
  Platform::ProgressFinish();
  return UpdateSequence::STEP_PASSED;
}

// After a FLASH_ERR_PROGRAM: reads the chunk back, a request at a time,
// and names in gDetail the first offset whose byte differs from the
// image. The detail stays as it is when a read fails or finds no
// difference.
void NameFirstBadOffset(uint32_t offset, uint32_t chunk) {
  for (uint32_t at = 0; at < chunk; at += FLASH_DATA_MAX) {
    uint32_t k = chunk - at < FLASH_DATA_MAX ? chunk - at : FLASH_DATA_MAX;
    if (FlashRead(offset + at, gReadBack, k) != 0) return;
    for (uint32_t i = 0; i < k; ++i) {
      if (gReadBack[i] == gChunk[at + i]) continue;
      size_t n = std::strlen(gDetail);
      std::snprintf(gDetail + n, sizeof gDetail - n,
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

// Programs the image chunk by chunk from flash offset 0, folding each chunk
// into *crc; with skipErased, chunks that are all 0xFF are not sent (the
// flash under the image is erased by now). *touched is set once the first
// chunk has been sent.
Step ProgramImage(uint32_t length, bool skipErased, uint16_t* crc, bool* touched) {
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
      std::snprintf(gDetail, sizeof gDetail, "ImageSource::Read of %u bytes at offset %u gave %u", chunk, offset, r);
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
    gSummary.programmedBytes = offset;
    Platform::ProgressAdvance(offset);
  }
  Platform::ProgressFinish();
  return UpdateSequence::STEP_PASSED;
}

// A compressed request's result: STEP_PASSED for 0, else STEP_PROGRAM. A
// piece that did not program is searched for its first bad offset as a
// plain chunk is; otherwise the detail gives the decoder's fault and the
// bytes programmed.
Step StreamStep(const char* what, uint32_t result, const StreamState& state, const FirmwareImage& image) {
  if (result == 0) return UpdateSequence::STEP_PASSED;
  DescribeFlashResult(what, result);
  if (result == FLASH_ERR_PROGRAM && state.programmed < image.length) {
    uint32_t left = image.length - state.programmed;
    uint32_t piece = left < COMPRESSED_PIECE_SIZE ? left : COMPRESSED_PIECE_SIZE;
    std::memcpy(gChunk, image.bytes + state.programmed, piece);
    NameFirstBadOffset(state.programmed, piece);
    return UpdateSequence::STEP_PROGRAM;
  }
  size_t n = std::strlen(gDetail);
  std::snprintf(gDetail + n, sizeof gDetail - n, "; decoder fault 0x%02X, %u bytes programmed", state.fault,
                state.programmed);
  return UpdateSequence::STEP_PROGRAM;
}

// Programs the image from flash offset 0 through the agent's decoder, the
// planned requests sent ahead of their answers (up to STREAM_WINDOW in
// flight), and folds the image into *crc. The closing request tells the
// whole result; the agent must end having programmed every byte. *touched
// as ProgramImage.
Step ProgramCompressed(const FirmwareImage& image, const CompressedImage::Plan& plan, uint16_t* crc, bool* touched) {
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
    gSummary.programmedBytes = state.programmed;
    Platform::ProgressAdvance(state.programmed);
  }
  if (failed) return failed;
  if (state.programmed != image.length) {
    std::snprintf(gDetail, sizeof gDetail, "the agent programmed %u of the image's %u bytes from the stream",
                  state.programmed, image.length);
    return UpdateSequence::STEP_PROGRAM;
  }
  Platform::ProgressFinish();
  return UpdateSequence::STEP_PASSED;
}

// Compares the flash's checksum over the image's range with the image's.
Step VerifyChecksum(uint32_t length, uint16_t crc) {
  uint16_t flashCrc = 0;
  Step failed = FlashStep(UpdateSequence::STEP_CHECKSUM, "FlashChecksum",
                          FlashChecksum(0, length, UpdateSequence::CRC_START, &flashCrc));
  if (failed) return failed;
  gSummary.flashCrc = flashCrc;
  gSummary.crcVerified = flashCrc == crc;
  if (flashCrc == crc) return failed;
  std::snprintf(gDetail, sizeof gDetail, "the flash CRC 0x%04X differs from the image CRC 0x%04X", flashCrc, crc);
  return UpdateSequence::STEP_CHECKSUM;
}

// The part as the summary shows it.
void NoteIdentified(const FlashInfo& info, uint32_t interleave) {
  std::snprintf(gSummary.part, sizeof gSummary.part, "%s", info.name);
  std::snprintf(gSummary.maker, sizeof gSummary.maker, "%s", info.maker);
  gSummary.interleave = interleave;
  gSummary.flashBytes = info.size * interleave;
  gSummary.info = info;
  gSummary.info.name = gSummary.part;
  gSummary.info.maker = gSummary.maker;
  std::memcpy(gSummary.regions, info.regions, sizeof gSummary.regions);
  gSummary.info.regions = gSummary.regions;
  Platform::ProgressPart(info.name);
}

// Identification, the size check, the blank check and, over old content,
// the erase plan and the check beyond it: everything before the first
// erase.
Step Identify(uint32_t length, FlashInfo* info, uint32_t* interleave) {
  char version[FLASH_TEXT_CAPACITY];
  BeginPhase(UpdateSequence::PHASE_IDENTIFY);
  Step failed = FlashStep(UpdateSequence::STEP_AGENT_VERSION, "FlashGetVersion", FlashGetVersion(version));
  if (failed) return failed;
  failed = FlashStep(UpdateSequence::STEP_IDENTIFY, "FlashIdentify", FlashIdentify(0, 0, interleave, info));
  if (!failed) NoteIdentified(*info, *interleave);
  if (!failed) failed = CheckImageFits(length, *info, *interleave);
  return failed;
}

Step Prepare(uint32_t length, FlashInfo* info, bool* needsErase) {
  uint32_t interleave = 0;
  Step failed = Identify(length, info, &interleave);
  double started = Seconds();
  bool blank = false;
  if (!failed) BeginPhase(UpdateSequence::PHASE_BLANK_CHECK);
  if (!failed) failed = CheckBlank(length, &blank);
  gSummary.blank = blank;
  EndPhase(UpdateSequence::PHASE_BLANK_CHECK, &started);
  *needsErase = !blank;
  if (failed || blank) return failed;
  uint32_t eraseEnd = 0;
  failed = PlanErase(info->size, &eraseEnd);
  return failed ? failed : CheckBeyondErase(length, eraseEnd);
}

// Identification, then the flash work of the settings in place of steps
// 6 to C. A failure after a stop request counts as interrupted.
Step RunFlashWork(const FirmwareImage& image, const UpdateSequence::Settings& settings, double* started) {
  char name[FLASH_TEXT_CAPACITY] = "", maker[FLASH_TEXT_CAPACITY] = "";
  FlashRegion regions[FLASH_REGION_CAPACITY];
  FlashInfo info = {name, maker, 0, 0, 0, regions, 0, 0, 0};
  uint32_t interleave = 0;
  Step failed = Identify(image.length, &info, &interleave);
  EndPhase(UpdateSequence::PHASE_IDENTIFY, started);
  if (failed) return failed;
  gSummary.onlyDiffering = true;
  failed = settings.flashWork(image, info, interleave, settings, &gSummary, gDetail, sizeof gDetail);
  *started = Seconds();
  if (failed && gStopRequested.load()) gInterrupted = true;
  return failed;
}

// The steps from the image source to the final checksum, in order; the
// first failure ends them.
Step RunSteps(const FirmwareImage& image, const UpdateSequence::Settings& settings) {
  uint32_t length = 0;
  Step failed = OpenImageSource(image, &length);
  CompressedImage::Plan plan;
  bool compressed = !failed && settings.compressor && settings.compressor(image.bytes, length, &plan);
  gSummary.imageBytes = length;
  gSummary.speed = settings.finalSpeed;
  double started = Seconds();
  if (!failed) BeginPhase(UpdateSequence::PHASE_CONNECT);
  if (!failed) failed = Connect(settings.finalSpeed, settings.waits.portOpenMs);
  if (!failed) failed = StopPoint(UpdateSequence::STEP_CONNECT);
  EndPhase(UpdateSequence::PHASE_CONNECT, &started);
  if (failed) return failed;
  if (settings.flashWork) return RunFlashWork(image, settings, &started);
  char name[FLASH_TEXT_CAPACITY] = "", maker[FLASH_TEXT_CAPACITY] = "";
  FlashRegion regions[FLASH_REGION_CAPACITY];
  FlashInfo info = {name, maker, 0, 0, 0, regions, 0, 0, 0};
  bool needsErase = false, touched = false;
  failed = Prepare(length, &info, &needsErase);
  // Prepare times its blank check itself; the rest of it is identification.
  EndPhase(UpdateSequence::PHASE_IDENTIFY, &started);
  gSummary.phaseSeconds[UpdateSequence::PHASE_IDENTIFY] -= gSummary.phaseSeconds[UpdateSequence::PHASE_BLANK_CHECK];
  if (!failed && needsErase) BeginPhase(UpdateSequence::PHASE_ERASE);
  if (!failed && needsErase) failed = EraseSectors(info.size, &touched);
  EndPhase(UpdateSequence::PHASE_ERASE, &started);
  uint16_t crc = UpdateSequence::CRC_START;
  if (!failed) {
    BeginPhase(UpdateSequence::PHASE_PROGRAM);
    gSummary.compressed = compressed;
    failed = compressed ? ProgramCompressed(image, plan, &crc, &touched)
                        : ProgramImage(length, settings.skipErasedChunks, &crc, &touched);
  }
  if (!failed) {
    gSummary.lineBytes =
        compressed ? CompressedImage::CompressedLineBytes(plan) : CompressedImage::PlainLineBytes(length);
  }
  gSummary.imageCrc = crc;
  EndPhase(UpdateSequence::PHASE_PROGRAM, &started);
  if (!failed) failed = StopPoint(UpdateSequence::STEP_CHECKSUM);
  if (!failed) BeginPhase(UpdateSequence::PHASE_CHECKSUM);
  if (!failed) failed = VerifyChecksum(length, crc);
  EndPhase(UpdateSequence::PHASE_CHECKSUM, &started);
  return failed;
}

// The update from the GPS update mode on, with the image loaded already or,
// when loaded is nullptr, loading it from firmwarePath as step 1.
Step Update(const FirmwareImage* loaded, const char* firmwarePath, bool deleteFirmware,
            const UpdateSequence::Settings& settings) {
  gInterrupted = false;
  gRunning.store(1);
  Platform::StartWorker(KeepAwakeWorker);
  UpdateSequence::GpsControl(1, settings.waits.modeSwitchMs);
  FirmwareImage image = loaded ? *loaded : FirmwareImage{nullptr, 0};
  std::memset(&gSummary, 0, sizeof gSummary);
  Step failed = loaded ? UpdateSequence::STEP_PASSED : UpdateSequence::LoadImage(firmwarePath, &image);
  if (!failed) failed = RunSteps(image, settings);
  gSummary.failedStep = failed;
  std::snprintf(gSummary.detail, sizeof gSummary.detail, "%s", failed ? gDetail : "");
  if (failed) {
    if (gInterrupted) {
      gRunning.store(0);
    } else {
      UpdateSequence::ReportFailure(failed, gDetail);
    }
    return failed;
  }
  FlashRelease();
  TargetConnection::Close();
  UpdateSequence::GpsControl(0, settings.waits.modeSwitchMs);
  if (settings.waits.settleMs) Platform::Wait(settings.waits.settleMs, "Letting the GPS chip settle");
  gRunning.store(0);
  RemoveShortcut();
  if (deleteFirmware) DeleteFirmwareFile(firmwarePath);
  Platform::ShowMessage(settings.successText, UpdateSequence::CAPTION, Platform::MESSAGE_INFORMATION);
  return UpdateSequence::STEP_PASSED;
}

}  // namespace

const UpdateSequence::StepEntry* UpdateSequence::StepFor(Step step) {
  for (const StepEntry& e : STEPS) {
    if (e.step == step) return &e;
  }
  return nullptr;
}

const UpdateSequence::StepEntry* UpdateSequence::Steps(uint32_t* count) {
  *count = sizeof STEPS / sizeof STEPS[0];
  return STEPS;
}

void UpdateSequence::GpsControl(uint32_t value, uint32_t waitMs) {
  Platform::KernelIoControl(Platform::GPS_UPDATE_MODE_CONTROL, &value, sizeof value);
  Platform::Sleep(waitMs);
}

UpdateSequence::Step UpdateSequence::LoadImage(const char* firmwarePath, FirmwareImage* image, ImageTrailer* trailer) {
  Platform::FileIdentity before;
  bool known = Platform::IdentifyFile(firmwarePath, &before);
  ImageDiagnosis d = LoadFirmwareImage(firmwarePath, image, trailer);
  gFirmwareReadKnown =
      known && Platform::IdentifyFile(firmwarePath, &gFirmwareRead) && Platform::SameFile(before, gFirmwareRead);
  if (d.result == IMAGE_OK) return STEP_PASSED;
  int n = std::snprintf(gDetail, sizeof gDetail, "firmware file %s refused: %s (%s", firmwarePath,
                        ImageResultText(d.result), ImageResultName(d.result));
  if (n > 0 && size_t(n) < sizeof gDetail) {
    std::snprintf(gDetail + n, sizeof gDetail - n, d.line ? ", line %u)" : ")", d.line);
  }
  return STEP_FIRMWARE_FILE;
}

void UpdateSequence::ReportFailure(Step step, const char* detail) {
  char text[64];
  std::snprintf(text, sizeof text, "Failed to update GPS firmware (%c).", StepFor(step)->letter);
  gRunning.store(0);
  Platform::ShowMessage(text, CAPTION, Platform::MESSAGE_ERROR);
  Platform::ShowDetail(detail);
  RemoveShortcut();
}

const char* UpdateSequence::Detail() {
  return gDetail;
}

void UpdateSequence::DescribeFlashResult(const char* what, uint32_t result, char* out, size_t capacity) {
  ::DescribeFlashResult(what, result);
  std::snprintf(out, capacity, "%s", gDetail);
}

const char* UpdateSequence::PhaseName(Phase phase) {
  return phase < PHASE_COUNT ? PHASE_NAMES[phase] : "";
}

const UpdateSequence::Summary& UpdateSequence::LastSummary() {
  return gSummary;
}

void UpdateSequence::RequestStop() {
  gStopRequested.store(true);
}

bool UpdateSequence::StopRequested() {
  return gStopRequested.load();
}

bool UpdateSequence::Interrupted() {
  return gInterrupted;
}

bool UpdateSequence::Run(const char* firmwarePath, bool deleteFirmware, const Settings& settings) {
  Platform::ShowMessage(WARNING_TEXT, CAPTION, Platform::MESSAGE_EXCLAMATION);
  return Update(nullptr, firmwarePath, deleteFirmware, settings) == STEP_PASSED;
}

UpdateSequence::Step UpdateSequence::RunLoaded(const FirmwareImage& image, const char* firmwarePath,
                                               bool deleteFirmware, const Settings& settings) {
  return Update(&image, firmwarePath, deleteFirmware, settings);
}
