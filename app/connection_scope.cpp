// The end of a connection, through the connection's own operations.
#include "app/connection_scope.h"

#include "app/update_sequence.h"
#include "link/carried_images.h"
#include "link/flash_commands.h"
#include "link/serial_port.h"
#include "link/target_connection.h"
#include "link/target_upload.h"

namespace {

// After a failed open. Past the clock stage the loader serves at 38400
// baud (a speed the family cannot hold is refused before the switch);
// during the agent upload it serves at the final speed, unless the run
// request was taken and the agent serves there. The loader has no way back
// but through the agent: upload it again, run it, end its service. Nothing
// is done when the loader never answered, or when the host port refused
// the final speed after the loader had switched to it.
void EndFailedOpen(const std::string& port, uint32_t finalSpeed) {
  TargetConnection::Stage stage = TargetConnection::LastStage;
  if (stage < TargetConnection::STAGE_CLOCK) return;
  if (stage == TargetConnection::STAGE_SPEED && SerialPort::LastFault == SerialPort::FAULT_SPEED) return;
  uint32_t speed = stage == TargetConnection::STAGE_AGENT ? finalSpeed : LOADER_SPEED;
  if (!SerialPort::Open(port.c_str(), speed)) return;
  bool ended = stage == TargetConnection::STAGE_AGENT && EndConnection();
  if (!ended && UploadAgent(FlashAgent.bytes, CarriedImageLength(FlashAgent))) EndConnection();
  SerialPort::Close();
}

}  // namespace

void ConnectionScope::OpenFailed(const std::string& port, uint32_t finalSpeed) {
  openFailed_ = true;
  port_ = port;
  finalSpeed_ = finalSpeed;
}

void ConnectionScope::EnterGpsMode() {
  UpdateSequence::GpsControl(1, modeSwitchMs_);
  leaveGpsMode_ = true;
}

void ConnectionScope::End() {
  if (TargetConnection::Current.openFlag) {
    if (releasePart_) FlashRelease();
    TargetConnection::Close();
  }
  releasePart_ = false;
  if (openFailed_) EndFailedOpen(port_, finalSpeed_);
  openFailed_ = false;
  if (leaveGpsMode_) UpdateSequence::GpsControl(0, modeSwitchMs_);
  leaveGpsMode_ = false;
}
