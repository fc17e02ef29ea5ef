// The one place that puts the Parts' process-wide state back between tests:
// a GoogleTest listener, linked into every suite that runs the host's link
// or update code in-process, resets it before each test starts and after it
// ends, as a fresh process has it. A fixture sets what its test needs on
// top of that in its SetUp, and need not undo it.
#include <gtest/gtest.h>

#include "link/packet_link.h"
#include "link/serial_port.h"
#include "link/target_connection.h"
#include "platform/console/console_text.h"
#include "platform/platform.h"

namespace {

// No connection and no clock detected yet, no port fault, the cursor at the
// start of the packet buffer, the real time scales, the console on the
// standard streams and no GPS control command.
void ResetPartsState() {
  TargetConnection::Current = {};
  SerialPort::LastFault = SerialPort::FAULT_NONE;
  FieldCursor::Reset();
  Platform::SetTimeScale(1.0);
  Platform::SetLineTimeScale(0);
  ConsoleText::SetStreams(nullptr, nullptr);
  Platform::SetGpsControlCommand(nullptr, false);
}

class PartsStateReset : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { ResetPartsState(); }
  void OnTestEnd(const ::testing::TestInfo&) override { ResetPartsState(); }
};

// Registered before main runs the tests (the object is linked whole).
const bool REGISTERED = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new PartsStateReset);
  return true;
}();

}  // namespace
