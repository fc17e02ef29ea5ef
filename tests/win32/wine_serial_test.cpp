// The serial port layer over the Win32 platform, under Wine, seen from the
// far end of the line: the settings and speeds on the pseudo-terminal, the
// bytes that cross it and the read time-outs.
#include "tests/win32/wine_fixture.h"

#include <cstdio>

namespace {

using namespace WineRig;

// The line as a program found it before the port was opened: 9600 baud,
// two stop bits, hardware flow control, XON/XOFF both ways. (A Linux
// pseudo-terminal always keeps 8 data bits without parity.)
void SetFoundLine(int fd) {
  termios t;
  tcgetattr(fd, &t);
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  t.c_cflag |= CSTOPB | CRTSCTS;
  t.c_iflag |= IXON | IXOFF;
  tcsetattr(fd, TCSANOW, &t);
}

struct Line {
  speed_t speed;
  tcflag_t size;
  bool parity, twoStopBits, hardwareFlow, xonOut, xonIn;
};

Line LineOf(int fd) {
  termios t;
  tcgetattr(fd, &t);
  return {cfgetospeed(&t),           t.c_cflag & CSIZE,          (t.c_cflag & PARENB) != 0,
          (t.c_cflag & CSTOPB) != 0, (t.c_cflag & CRTSCTS) != 0, (t.c_iflag & IXON) != 0,
          (t.c_iflag & IXOFF) != 0};
}

void ExpectRawLine(const Line& l, speed_t speed) {
  EXPECT_EQ(l.speed, speed);
  EXPECT_EQ(l.size, tcflag_t(CS8));
  EXPECT_FALSE(l.parity);
  EXPECT_FALSE(l.twoStopBits);
  EXPECT_FALSE(l.hardwareFlow);
  EXPECT_FALSE(l.xonOut);
  EXPECT_FALSE(l.xonIn);
}

TEST(Win32SerialPort, OpensAt8N1WithoutFlowControlChangesSpeedAndPutsTheLineBack) {
  ASSERT_TRUE(SessionReady());
  Scratch s;
  Pty pty("COM10");
  ASSERT_TRUE(pty.Ready());
  SetFoundLine(pty.slave);
  Process probe = Start(WineCommand("serial_probe.exe", {"COM10", "settings"}), {}, s.Path("probe.txt"));
  ASSERT_EQ(pty.Read(1), "A");
  ExpectRawLine(LineOf(pty.slave), B38400);
  pty.Write("B");
  ASSERT_EQ(pty.Read(1), "C");
  ExpectRawLine(LineOf(pty.slave), B115200);
  pty.Write("D");
  EXPECT_EQ(Wait(&probe, 20), 0) << ReadFile(s.Path("probe.txt"));
  Line back = LineOf(pty.slave);
  EXPECT_EQ(back.speed, speed_t(B9600));
  EXPECT_TRUE(back.twoStopBits);
  EXPECT_TRUE(back.hardwareFlow);
  EXPECT_TRUE(back.xonOut);
  EXPECT_TRUE(back.xonIn);
}

TEST(Win32SerialPort, CarriesAllByteValuesBothWaysUnchanged) {
  ASSERT_TRUE(SessionReady());
  Scratch s;
  Pty pty("COM11");
  ASSERT_TRUE(pty.Ready());
  Process probe = Start(WineCommand("serial_probe.exe", {"COM11", "bytes"}), {}, s.Path("probe.txt"));
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  std::string got = pty.Read(256);
  EXPECT_EQ(got, all);
  pty.Write(got);
  EXPECT_EQ(Wait(&probe, 20), 0);
  EXPECT_EQ(ReadFile(s.Path("probe.txt")).substr(0, 4), "same") << ReadFile(s.Path("probe.txt"));
}

struct TimeoutCase {
  const char* name;
  const char* port;
  unsigned asked;
  unsigned sent;  // bytes sent at once when the read begins
  unsigned got;
  unsigned shortestMs;
  unsigned longestMs;  // the limit plus Wine's start-up slack
};

// 100 bytes asked on a silent line: the total limit, 4 x 100 + 2000 ms.
// 10 bytes and then silence: the interval limit, 2000 ms after them.
const TimeoutCase TIMEOUTS[] = {
    {"SilentLineEndsAtTheTotalLimit", "COM12", 100, 0, 0, 2350, 3000},
    {"GapAfterSomeBytesEndsAtTheIntervalLimit", "COM13", 100, 10, 10, 1950, 2350},
};

class Win32SerialTimeouts : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(Win32SerialTimeouts, ReadEndsWithTheBytesThatCame) {
  const TimeoutCase& c = GetParam();
  ASSERT_TRUE(SessionReady());
  Scratch s;
  Pty pty(c.port);
  ASSERT_TRUE(pty.Ready());
  Process probe =
      Start(WineCommand("serial_probe.exe", {c.port, "read", std::to_string(c.asked)}), {}, s.Path("probe.txt"));
  ASSERT_EQ(pty.Read(1), "R");
  pty.Write(std::string(c.sent, 'x'));
  ASSERT_EQ(Wait(&probe, 20), 0) << ReadFile(s.Path("probe.txt"));
  unsigned ok = 0, got = 0;
  unsigned long long ms = 0;
  ASSERT_EQ(std::sscanf(ReadFile(s.Path("probe.txt")).c_str(), "ok %u got %u ms %llu", &ok, &got, &ms), 3);
  EXPECT_EQ(got, c.got);
  EXPECT_GE(ms, c.shortestMs);
  EXPECT_LE(ms, c.longestMs);
}

INSTANTIATE_TEST_SUITE_P(Reads, Win32SerialTimeouts, ::testing::ValuesIn(TIMEOUTS),
                         [](const ::testing::TestParamInfo<TimeoutCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
