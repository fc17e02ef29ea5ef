#pragma once
// A fixture for tests that talk to the scripted chip through the real
// serial port code.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "link/serial_port.h"
#include "link/target_connection.h"
#include "platform/platform.h"
#include "tests/support/chip_scripts.h"
#include "tests/support/fake_chip.h"

using FakeChip::Bytes;
using FakeChip::Script;

class Line : public ::testing::Test {
 protected:
  void SetUp() override { Platform::SetTimeScale(FakeChip::TEST_TIME_SCALE); }
  void TearDown() override {
    if (started_) End();
  }
  // Opens the port on the scripted chip unless speed is 0, then starts the
  // script.
  void Begin(const Script& script, uint32_t speed = 38400) {
    FakeChip::Create();
    if (speed) {
      open_ = SerialPort::Open(FakeChip::Path(), speed) == 1;
      EXPECT_TRUE(open_);
    }
    FakeChip::Run(script);
    started_ = true;
  }
  // Closes the port (when this fixture opened it) and checks the script.
  void End() {
    if (open_) SerialPort::Close();
    open_ = false;
    started_ = false;
    EXPECT_EQ(FakeChip::Finish(), "");
  }
  bool started_ = false;
  bool open_ = false;
};

inline double ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// A duration of the time-out arithmetic, in test milliseconds.
inline double Scaled(double ms) {
  return ms * FakeChip::TEST_TIME_SCALE;
}
