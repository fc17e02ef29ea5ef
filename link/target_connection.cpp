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

// Drives one connection through a fixed series of stages kept in shared state: the port opens at
// the loader's speed, the loader goes up, the clocks are set, the line changes speed, and the
// agent follows at the new speed. The clock stage must precede the speed stage, because the chip
// id it reads decides how the divisor is rounded. The speed helpers are plain arithmetic on a
// speed and a chip id, and send nothing.
TargetConnection::Connection TargetConnection::Current = {0, 0, 0, 0, 0, 0};
TargetConnection::Stage TargetConnection::LastStage = TargetConnection::STAGE_PORT;

namespace {

// Gives the port back after a failed step of the open.
uint32_t FailOpen(uint32_t result) {
  // openFlag is still 0 here, so a later Close answers ERR_NOT_OPEN and a new Open may start at
  // once.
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

uint32_t TargetConnection::Open(const char* portName, uint32_t finalSpeed, uint32_t settleMs) {
  if (Current.openFlag) return ERR_ALREADY_OPEN;
  LastStage = STAGE_PORT;
  if (!SerialPort::Open(portName, LOADER_SPEED)) return ERR_PORT;
  Platform::Sleep(settleMs);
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
  // The result is ignored on purpose of release: even when the agent stays silent, the port is
  // closed and the flag cleared.
  EndConnection();
  SerialPort::Close();
  Current.openFlag = 0;
  return 0;
}

uint32_t ConfigureClock() {
  TargetConnection::Connection& c = TargetConnection::Current;
  if (!QueryChipId(&c.chipId)) return ERR_LINK;
  // This family needs no reference clock, so the variant flag, straps and clock code are not read
  // and keep their earlier values.
  if (c.chipId == CHIP_ID_SHIFT_ONLY) return SetClockShift(0) ? 0 : ERR_LINK;
  if (!QueryVariantFlag(&c.variantFlag)) return ERR_LINK;
  if (c.referenceClock == 0) {
    uint16_t config = 0, clockCode = 0;
    if (!QueryChipConfig(&config) || !QueryClockCode(&clockCode)) return ERR_LINK;
    // Stored before detection, so the values that led to ERR_CLOCK_CODE can still be read from
    // Current.
    c.config = config;
    c.clockCode = clockCode;
    uint32_t detected = DetectReferenceClock(c.variantFlag, config, clockCode);
    if (detected == 0) return ERR_CLOCK_CODE;
    c.referenceClock = detected;
  }
  return SetupClock(c.variantFlag, c.referenceClock) ? 0 : ERR_LINK;
}

// For 115200 the quotient is 426, which becomes 432 in steps of 16 and 428 in steps of 4.
uint32_t SpeedDivisor(uint32_t speed, uint8_t chipId) {
  uint32_t q = DIVISOR_CLOCK_HZ / speed;
  if (chipId == CHIP_ID_SHIFT_ONLY) return (q + 8) & ~15u;
  return (q + 2) & ~3u;
}

// A speed whose divisor does not fit the 16-bit field (below 750 baud, or
// 0) is refused without a request.
uint32_t SetTargetSpeed(uint32_t speed, uint8_t chipId) {
  if (speed == 0 || SpeedDivisor(speed, chipId) > 0xFFFF) return 0;
  FieldCursor::Reset();
  FieldCursor::PutU8(CMD_SET_SPEED);
  FieldCursor::PutU32(speed);
  FieldCursor::PutU16(uint16_t(SpeedDivisor(speed, chipId)));
  if (!ExchangeCommand(ReplyTag(CMD_SET_SPEED)) || !ReplyFullyRead()) return 0;
  return SerialPort::SetSpeed(speed);
}

uint32_t EndConnection() {
  FieldCursor::Reset();
  FieldCursor::PutU8(CMD_END_CONNECTION);
  return ExchangeCommand(ReplyTag(CMD_END_CONNECTION)) && ReplyFullyRead();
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
