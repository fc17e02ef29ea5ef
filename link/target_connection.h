#pragma once
// A connection to the GPS chip: from its boot ROM through the stage-one
// loader to the running flash agent at the final line speed, and back.
#include <cstddef>
#include <cstdint>

#include "link/line_speed.h"
#include "protocol/protocol.h"

// Link result codes.
const uint32_t ERR_ALREADY_OPEN = 100;
const uint32_t ERR_NOT_OPEN = 101;
const uint32_t ERR_PORT = 102;
const uint32_t ERR_UPLOAD = 103;
const uint32_t ERR_LINK = 104;
const uint32_t ERR_CLOCK_CODE = 105;
const uint32_t ERR_SPEED = 106;  // the chip's UART cannot hold the final speed

const uint32_t LOADER_SPEED = 38400;
const uint32_t OPEN_SETTLE_MS = 2000;  // wait after opening the port
const uint32_t DIVISOR_CLOCK_HZ = 49107000;

namespace TargetConnection {

// What the open learns about the chip, and whether it is open.
struct Connection {
  uint32_t openFlag;
  uint8_t chipId;
  uint8_t variantFlag;
  uint32_t referenceClock;  // Hz; detected once, kept for the process
  uint16_t config;          // the straps the clock was detected from (0 when not read)
  uint16_t clockCode;
};

// The process's one connection.
extern Connection Current;

// The stages of an open, in order; LastStage is the one that ran last, so
// after a failed open the one that failed.
enum Stage : uint32_t { STAGE_PORT, STAGE_LOADER, STAGE_CLOCK, STAGE_SPEED, STAGE_AGENT };
extern Stage LastStage;
// What a stage does, in a few words ("uploading the loader to the boot ROM").
const char* StageText(Stage stage);

// Opens the port, waits settleMs (the chip's boot ROM comes up after a
// switch into the GPS update mode), uploads and starts the loader, sets the chip's clocks,
// refuses a finalSpeed the chip's family cannot hold (ERR_SPEED, the
// line still at the loader's speed), switches both ends to finalSpeed and uploads and starts the agent. Gives
// 0 or a link result code. A failed open leaves the port closed.
uint32_t Open(const char* portName, uint32_t finalSpeed, uint32_t settleMs = OPEN_SETTLE_MS);
// Ends the agent's service and gives the port back: 0 or ERR_NOT_OPEN.
uint32_t Close();

}  // namespace TargetConnection

// Tells the loader the new speed, then changes the host port: 1 or 0.
uint32_t SetTargetSpeed(uint32_t speed, uint8_t chipId);
// The clock stage of the open: reads the chip id and straps into Current,
// detects the reference clock once and sets up the clocks. 0, ERR_LINK or
// ERR_CLOCK_CODE.
uint32_t ConfigureClock();
// CMD_END_CONNECTION: 1 when the agent answered it.
uint32_t EndConnection();

// The name of a link result, such as "ERR_UPLOAD"; "success" for 0.
const char* LinkResultName(uint32_t result);
