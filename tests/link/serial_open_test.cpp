// SerialPort::Open and Close over a platform whose serial calls are
// recorded and can be made to fail: what is read, applied and put back
// when the port's line settings cannot be read or are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/serial_port.h"
#include "platform/platform.h"

namespace {

const Platform::SerialHandle HANDLE = 7;
const Platform::SerialLineSettings FOUND = {9600, 7, 2, 2, 0x0001 | 0x0004 | 0x0300 | 0x2020};

struct FakePort {
  bool lineReadable = true;
  bool lineTaken = true;
  std::vector<std::string> calls;
};
FakePort gPort;

std::string LineText(const char* call, const Platform::SerialLineSettings& l) {
  return std::string(call) + " " + std::to_string(l.speed) + " " + std::to_string(l.byteSize) + " " +
         std::to_string(l.parity) + " " + std::to_string(l.stopBits) + " " + std::to_string(l.flags);
}

}  // namespace

namespace Platform {

SerialHandle SerialOpen(const char*) {
  gPort.calls.push_back("open");
  return HANDLE;
}
bool SerialGetTimeouts(SerialHandle, SerialTimeouts* t) {
  *t = {1, 2, 3, 4, 5};
  return true;
}
bool SerialSetTimeouts(SerialHandle, const SerialTimeouts& t) {
  gPort.calls.push_back("set timeouts " + std::to_string(t.readInterval));
  return true;
}
bool SerialGetLine(SerialHandle, SerialLineSettings* line) {
  if (!gPort.lineReadable) return false;
  *line = FOUND;
  return true;
}
bool SerialSetLine(SerialHandle, const SerialLineSettings& line) {
  gPort.calls.push_back(LineText("set line", line));
  return gPort.lineTaken;
}
bool SerialPurge(SerialHandle, uint32_t) {
  gPort.calls.push_back("purge");
  return true;
}
bool SerialRead(SerialHandle, void*, uint32_t, uint32_t* got) {
  *got = 0;
  return true;
}
bool SerialWrite(SerialHandle, const void*, uint32_t, uint32_t* put) {
  *put = 0;
  return true;
}
void SerialClose(SerialHandle) {
  gPort.calls.push_back("close");
}

}  // namespace Platform

namespace {

// The line applied at open: 8N1, no flow control, DTR and RTS on, every
// other flag as found (nothing when nothing could be read).
const std::string APPLIED_OVER_FOUND = "set line 38400 8 0 0 " + std::to_string(0x0001 | 0x1010);
const std::string APPLIED_OVER_NOTHING = "set line 38400 8 0 0 " + std::to_string(0x1010);
const std::string FOUND_BACK = LineText("set line", FOUND);

struct OpenCase {
  const char* name;
  bool lineReadable;
  bool lineTaken;
  uint32_t opened;
  std::vector<std::string> calls;  // through Close after a good open
};

const OpenCase OPEN_CASES[] = {
    {"SettingsRead",
     true,
     true,
     1,
     {"open", "set timeouts 2000", APPLIED_OVER_FOUND, "purge", "set timeouts 1", FOUND_BACK, "close"}},
    {"SettingsReadAndRefused",
     true,
     false,
     0,
     {"open", "set timeouts 2000", APPLIED_OVER_FOUND, "set timeouts 1", FOUND_BACK, "close"}},
    // The apply alone decides, and what was never read is not put back.
    {"SettingsUnreadAndTaken",
     false,
     true,
     1,
     {"open", "set timeouts 2000", APPLIED_OVER_NOTHING, "purge", "set timeouts 1", "close"}},
    {"SettingsUnreadAndRefused",
     false,
     false,
     0,
     {"open", "set timeouts 2000", APPLIED_OVER_NOTHING, "set timeouts 1", "close"}},
};

class SerialOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(SerialOpen, JudgesByTheApplyAndPutsBackOnlyWhatWasRead) {
  const OpenCase& c = GetParam();
  gPort = FakePort{c.lineReadable, c.lineTaken, {}};
  EXPECT_EQ(SerialPort::Open("COM8", 38400), c.opened);
  EXPECT_EQ(SerialPort::LastFault, c.opened ? SerialPort::FAULT_NONE : SerialPort::FAULT_SETTINGS);
  if (c.opened) SerialPort::Close();
  EXPECT_EQ(gPort.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialOpen, ::testing::ValuesIn(OPEN_CASES),
                         [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

}  // namespace
