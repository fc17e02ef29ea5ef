// The end of a connection, through the connection's own operations.
#include "app/connection_scope.h"

#include "app/update_sequence.h"
#include "link/flash_commands.h"
#include "link/target_connection.h"

void ConnectionScope::EnterGpsMode() {
  UpdateSequence::GpsControl(1);
  leaveGpsMode_ = true;
}

void ConnectionScope::End() {
  if (TargetConnection::Current.openFlag) {
    if (releasePart_) FlashRelease();
    TargetConnection::Close();
  }
  releasePart_ = false;
  if (leaveGpsMode_) UpdateSequence::GpsControl(0);
  leaveGpsMode_ = false;
}
