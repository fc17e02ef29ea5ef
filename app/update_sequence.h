#pragma once
// The update as the user sees it: the warning, the GPS update mode, the
// fixed sequence of steps and the one message that ends it.
#include <cstddef>
#include <cstdint>

#include "image/compressed_image.h"
#include "image/firmware_image.h"
#include "link/flash_commands.h"
#include "link/target_connection.h"
#include "protocol/protocol.h"

namespace UpdateSequence {

const char MUTEX_NAME[] = "_VRO_GPS_FW_UPDATE_MUTEX_";
const char CAPTION[] = "GPS Firmware Update";
const char FIRMWARE_FILE[] = "\\Windows\\Tarnwickflow.s";
const char PORT_NAME[] = "COM8";
const uint32_t FINAL_SPEED = 115200;
const uint32_t CHUNK_SIZE = 4096;
const uint32_t ERASE_LIMIT = 0x80000;  // sectors starting here or above stay
const uint16_t CRC_START = 0xFFFF;
const uint32_t GPS_CONTROL_WAIT_MS = 500;
const uint32_t SUCCESS_WAIT_MS = 10000;
const uint32_t KEEP_AWAKE_PERIOD_MS = 1000;
const uint32_t KEEP_AWAKE_PASSES = 900;

const char WARNING_TEXT[] = "Tap OK to start GPS firmware update.\r\nPlease DO NOT power off the device.";
const char SUCCESS_TEXT[] =
    "Update GPS firmware successfully! Please tap OK and then remove the battery for 10 seconds and insert it "
    "again to re-start the system.";

// The update's steps in the order they run. STEP_PASSED is no failure;
// every other step has an entry in the step table, whose letter the
// failure message shows.
enum Step {
  STEP_PASSED,
  STEP_FIRMWARE_FILE,
  STEP_IMAGE_SOURCE,
  STEP_CONNECT,
  STEP_AGENT_VERSION,
  STEP_IDENTIFY,
  STEP_IMAGE_SIZE,
  STEP_BLANK_CHECK,
  STEP_PAST_ERASE_LIMIT,
  STEP_FIRST_SECTOR,
  STEP_ERASE,
  STEP_NEXT_SECTOR,
  STEP_IMAGE_READ,
  STEP_PROGRAM,
  STEP_CHECKSUM,
};

struct StepEntry {
  Step step;
  char letter;          // as "Failed to update GPS firmware (%c)." shows it
  const char* action;   // what the step does
  const char* failure;  // what its failure means, in plain words
  const char* flash;    // the flash's state when the update ends at this step
  const char* advice;   // what to try next
};

// The timed phases of an update, in the order they run.
enum Phase {
  PHASE_CONNECT,
  PHASE_IDENTIFY,
  PHASE_BLANK_CHECK,
  PHASE_ERASE,
  PHASE_PROGRAM,
  PHASE_CHECKSUM,
  PHASE_COUNT
};
// A phase's name as summaries show it ("connect", "blank check", ...).
const char* PhaseName(Phase phase);

const uint32_t DETAIL_CAPACITY = 512;

// What the last update did, for a summary: filled as the steps run, so
// after a failure it holds what was done up to the failing step.
struct Summary {
  char part[FLASH_TEXT_CAPACITY];  // "" until identified
  char maker[FLASH_TEXT_CAPACITY];
  uint32_t flashBytes;  // bus-wide
  uint32_t interleave;
  FlashInfo info;  // as identified; its texts and regions point at part, maker and regions
  FlashRegion regions[FLASH_REGION_CAPACITY];
  uint32_t imageBytes;
  bool blank;  // the image's range was blank: nothing erased
  uint32_t erasedSectors;
  uint32_t erasedBytes;
  uint32_t programmedBytes;
  uint32_t speed;      // line speed of the agent upload and after
  bool compressed;     // programmed (or programming) through the agent's decoder
  uint64_t lineBytes;  // of the programming pass, both directions, framing and
                       // acknowledgements included; 0 until the pass has ended
  uint16_t imageCrc;
  uint16_t flashCrc;
  bool crcVerified;  // the flash's CRC was read and equals the image's
  double phaseSeconds[PHASE_COUNT];
  // Set by the command line's update that changes only what differs: the
  // sectors it compared and programmed (erasedSectors counts its erases).
  bool onlyDiffering;
  uint32_t comparedSectors;
  uint32_t programmedSectors;
  Step failedStep;               // STEP_PASSED after a success
  char detail[DETAIL_CAPACITY];  // what failed; "" after a success
};
const Summary& LastSummary();

// Describes the result of a flash operation named what into out: a failed
// exchange (ERR_LINK, with what the link knows of why) or the agent's
// status word by name.
void DescribeFlashResult(const char* what, uint32_t result, char* out, size_t capacity);

// The table entry of a step; nullptr for STEP_PASSED or a value that is no
// step.
const StepEntry* StepFor(Step step);

// The steps in the order they run, STEP_PASSED excluded.
const StepEntry* Steps(uint32_t* count);

// The fixed waits of a run, each for what a switch of the GPS update mode
// sets off. The handheld keeps all of them; a command line that switches
// nothing waits for nothing.
struct Waits {
  uint32_t modeSwitchMs;  // after each switch of the mode: the chip restarts in it
  uint32_t portOpenMs;    // after opening the port: the chip's boot ROM comes up
  uint32_t settleMs;      // after switching back at the end: the chip starts its firmware
};
const Waits HANDHELD_WAITS = {GPS_CONTROL_WAIT_MS, OPEN_SETTLE_MS, SUCCESS_WAIT_MS};

// How the update talks to the chip. The handheld keeps HANDHELD_SETTINGS;
// a command line may raise the line speed, program through the stream and
// skip what is there.
struct Settings;
// The flash work after identification in place of the blank check, the
// erase and the programming (steps 6 to C): the command line's update that
// changes only what differs. It fills the summary's work fields and
// phases, writes what failed into detail, and gives STEP_PASSED or the
// failing step.
typedef Step (*FlashWork)(const FirmwareImage& image, const FlashInfo& info, uint32_t interleave,
                          const Settings& settings, Summary* summary, char* detail, size_t capacity);
struct Settings {
  uint32_t finalSpeed;  // line speed of the agent upload and everything after it
  // Compresses the image (CompressedImage::Build), which is then programmed
  // through the agent's decoder whatever it compresses to (incompressible
  // data goes as stored blocks); nullptr programs it plain. The handheld
  // program has no compressor and links none.
  CompressedImage::Builder compressor;
  FlashWork flashWork;  // nullptr: the fixed steps
  Waits waits;
  // Plain chunks that are all 0xFF are not sent: the flash under the image
  // is erased (blank, or erased by the update) by the time it programs.
  bool skipErasedChunks;
  // The message shown at the end of a successful update.
  const char* successText = SUCCESS_TEXT;
};
const Settings HANDHELD_SETTINGS = {FINAL_SPEED, nullptr, nullptr, HANDHELD_WAITS, false, SUCCESS_TEXT};

// True once a stop was asked for (RequestStop); flash work checks it
// between exchanges and ends with a failing step, which then counts as
// interrupted.
bool StopRequested();

// Shows the warning, enters the GPS update mode and runs every step on the
// firmware file at firmwarePath (a local path), as settings say. On success the firmware file
// is deleted when deleteFirmware is set and it is still the file that was
// read, and the success message shown; on
// the first failing step its failure message and a detail line are shown.
// Either way the Start-menu shortcut is removed. True only on success.
bool Run(const char* firmwarePath, bool deleteFirmware, const Settings& settings = HANDHELD_SETTINGS);

// Step 1 alone: reads and decodes the firmware file into *image, and
// with trailer what follows its terminator. STEP_PASSED, or
// STEP_FIRMWARE_FILE with Detail() saying why. The file's identity is kept:
// a later success deletes the firmware file only while the path still
// names the file read here, unchanged.
Step LoadImage(const char* firmwarePath, FirmwareImage* image, ImageTrailer* trailer = nullptr);

// Run from the GPS update mode on, for a caller that has shown its own
// warning and loaded the image with LoadImage: steps 2 to C and the
// finish. Gives STEP_PASSED, or the step that failed (its message shown,
// as Run does) or during which a stop was requested (nothing shown,
// Interrupted() true, the connection left open for the caller).
Step RunLoaded(const FirmwareImage& image, const char* firmwarePath, bool deleteFirmware,
               const Settings& settings = HANDHELD_SETTINGS);

// Ends the update at step as a failing step does: its message, the detail
// line and the shortcut removal.
void ReportFailure(Step step, const char* detail);

// The detail line of the last failure.
const char* Detail();

// Asks a running RunLoaded to stop at the next exchange boundary. Safe to
// call from a signal handler.
void RequestStop();
// True when the last RunLoaded stopped on a RequestStop.
bool Interrupted();

// Issues the GPS mode control with value (1 enter, 0 leave), then waits
// waitMs. Where a GPS control command stands in for the control (a
// desktop host) and failed, a warning line names why first.
void GpsControl(uint32_t value, uint32_t waitMs = GPS_CONTROL_WAIT_MS);

}  // namespace UpdateSequence
