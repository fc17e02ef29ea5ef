// Connection control: the open walks the chip from its boot ROM to the
// running flash agent; the close ends the agent's service.
#include "link/target_connection.h"

#include <cstdio>

#include "link/carried_images.h"
#include "link/clock_setup.h"
#include "link/packet_link.h"
#include "link/serial_port.h"
#include "link/target_upload.h"
#include "platform/platform.h"

TargetConnection::Connection TargetConnection::Current = {0, 0, 0, 0, 0, 0};
TargetConnection::Stage TargetConnection::LastStage = TargetConnection::STAGE_PORT;

namespace {

// Gives the port back after a failed step of the open.
uint32_t FailOpen(uint32_t result) {
  SerialPort::Close();
  return result;
}

struct LinkResultEntry {
  uint32_t code;
  const char* name;
};

// clang-format off
// code              name
const LinkResultEntry LINK_RESULTS[] = {
    {0,                "success"},
    {ERR_ALREADY_OPEN, "ERR_ALREADY_OPEN"},
    {ERR_NOT_OPEN,     "ERR_NOT_OPEN"},
    {ERR_PORT,         "ERR_PORT"},
    {ERR_UPLOAD,       "ERR_UPLOAD"},
    {ERR_LINK,         "ERR_LINK"},
    {ERR_CLOCK_CODE,   "ERR_CLOCK_CODE"},
    {ERR_SPEED,        "ERR_SPEED"},
};
// clang-format on

}  // namespace

uint32_t TargetConnection::Open(const char* portName, uint32_t finalSpeed) {
  if (Current.openFlag) return ERR_ALREADY_OPEN;
  LastStage = STAGE_PORT;
  if (!SerialPort::Open(portName, LOADER_SPEED)) return ERR_PORT;
  Platform::Sleep(OPEN_SETTLE_MS);
  LastStage = STAGE_LOADER;
  if (!UploadLoader(StageOneLoader.bytes, CarriedImageLength(StageOneLoader))) return FailOpen(ERR_UPLOAD);
  LastStage = STAGE_CLOCK;
  uint32_t clock = ConfigureClock();
  if (clock != 0) return FailOpen(clock);
  LastStage = STAGE_SPEED;
  SerialPort::LastFault = SerialPort::FAULT_NONE;
  if (!SpeedHolds(finalSpeed, Current.chipId)) return FailOpen(ERR_SPEED);
  if (!SetTargetSpeed(finalSpeed, Current.chipId)) return FailOpen(ERR_PORT);
  LastStage = STAGE_AGENT;
  if (!UploadAgent(FlashAgent.bytes, CarriedImageLength(FlashAgent))) return FailOpen(ERR_UPLOAD);
  Current.openFlag = 1;
  return 0;
}

uint32_t TargetConnection::Close() {
  if (!Current.openFlag) return ERR_NOT_OPEN;
  EndConnection();
  SerialPort::Close();
  Current.openFlag = 0;
  return 0;
}

uint32_t ConfigureClock() {
  TargetConnection::Connection& c = TargetConnection::Current;
  if (!QueryChipId(&c.chipId)) return ERR_LINK;
  if (c.chipId == CHIP_ID_SHIFT_ONLY) return SetClockShift(0) ? 0 : ERR_LINK;
  if (!QueryVariantFlag(&c.variantFlag)) return ERR_LINK;
  if (c.referenceClock == 0) {
    uint16_t config = 0, clockCode = 0;
    if (!QueryChipConfig(&config) || !QueryClockCode(&clockCode)) return ERR_LINK;
    c.config = config;
    c.clockCode = clockCode;
    uint32_t detected = DetectReferenceClock(c.variantFlag, config, clockCode);
    if (detected == 0) return ERR_CLOCK_CODE;
    c.referenceClock = detected;
  }
  return SetupClock(c.variantFlag, c.referenceClock) ? 0 : ERR_LINK;
}

uint32_t SpeedDivisor(uint32_t speed, uint8_t chipId) {
  uint32_t q = DIVISOR_CLOCK_HZ / speed;
  if (chipId == CHIP_ID_SHIFT_ONLY) return (q + 8) & ~15u;
  return (q + 2) & ~3u;
}

const uint32_t STANDARD_SPEEDS[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
const uint32_t STANDARD_SPEED_COUNT = sizeof STANDARD_SPEEDS / sizeof STANDARD_SPEEDS[0];

uint32_t UartRate(uint32_t speed, uint8_t chipId) {
  uint32_t divisor = SpeedDivisor(speed, chipId);
  return divisor ? DIVISOR_CLOCK_HZ / divisor : 0;
}

bool SpeedHolds(uint32_t speed, uint8_t chipId) {
  if (speed == 0 || speed > DIVISOR_CLOCK_HZ || SpeedDivisor(speed, chipId) > 0xFFFF) return false;
  uint32_t rate = UartRate(speed, chipId);
  if (rate == 0) return false;
  uint64_t off = rate > speed ? rate - speed : speed - rate;
  return off * 100 <= uint64_t(speed) * SPEED_TOLERANCE_PERCENT;
}

void SpeedsNear(uint32_t speed, uint8_t chipId, uint32_t* below, uint32_t* above) {
  *below = *above = 0;
  for (uint32_t i = 0; i < STANDARD_SPEED_COUNT; ++i) {
    uint32_t s = STANDARD_SPEEDS[i];
    if (!SpeedHolds(s, chipId)) continue;
    if (s <= speed) *below = s;
    if (s >= speed && *above == 0) *above = s;
  }
}

void NearSpeedsText(uint32_t speed, uint8_t chipId, char* out, size_t capacity) {
  uint32_t below = 0, above = 0;
  SpeedsNear(speed, chipId, &below, &above);
  if (below && above && below != above) {
    std::snprintf(out, capacity, "%u and %u", below, above);
  } else if (below || above) {
    std::snprintf(out, capacity, "%u", below ? below : above);
  } else {
    std::snprintf(out, capacity, "none");
  }
}

// A speed whose divisor does not fit the 16-bit field (below 750 baud, or
// 0) is refused without a request.
uint32_t SetTargetSpeed(uint32_t speed, uint8_t chipId) {
  if (speed == 0 || SpeedDivisor(speed, chipId) > 0xFFFF) return 0;
  FieldCursor::Reset();
  FieldCursor::PutU8(CMD_SET_SPEED);
  FieldCursor::PutU32(speed);
  FieldCursor::PutU16(uint16_t(SpeedDivisor(speed, chipId)));
  if (!ExchangeCommand(CMD_SET_SPEED + 1) || !ReplyFullyRead()) return 0;
  return SerialPort::SetSpeed(speed);
}

uint32_t EndConnection() {
  FieldCursor::Reset();
  FieldCursor::PutU8(CMD_END_CONNECTION);
  return ExchangeCommand(CMD_END_CONNECTION + 1) && ReplyFullyRead();
}

const char* TargetConnection::StageText(Stage stage) {
  switch (stage) {
    case STAGE_PORT:
      return "opening the port";
    case STAGE_LOADER:
      return "uploading the loader to the boot ROM";
    case STAGE_CLOCK:
      return "setting up the chip's clocks";
    case STAGE_SPEED:
      return "switching the line speed";
    case STAGE_AGENT:
      return "uploading the flash agent";
  }
  return "opening the connection";
}

const char* LinkResultName(uint32_t result) {
  for (const LinkResultEntry& e : LINK_RESULTS) {
    if (e.code == result) return e.name;
  }
  return "unknown link result";
}
