// The serial port and the frame layer against the scripted chip: byte-exact
// frames, acknowledgements, time-outs and the buffer bound.
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include "link/packet_link.h"
#include "tests/link/link_fixture.h"

namespace {

using FakeChip::ACK;
using FakeChip::Expect;
using FakeChip::NAK;
using FakeChip::Pause;
using FakeChip::Send;

uint32_t SendPayload(const Bytes& payload) {
  std::copy(payload.begin(), payload.end(), PacketBuffer);
  return SendFrame(PacketBuffer, uint32_t(payload.size()));
}

TEST(FrameChecksumTest, IsTheTwosComplementOfTheSum) {
  const uint8_t bytes[] = {0x00, 0x01, 0x22};
  EXPECT_EQ(FrameChecksum(bytes, 3), 0xDD);
  EXPECT_EQ(FrameChecksum(bytes, 0), 0x00);
  const uint8_t wrap[] = {0xFF, 0xFF, 0x02};
  EXPECT_EQ(FrameChecksum(wrap, 3), 0x00);
}

TEST(FieldCursorTest, WritesAndReadsBigEndian) {
  FieldCursor::Reset();
  FieldCursor::PutU8(0x12);
  FieldCursor::PutU16(0x3456);
  FieldCursor::PutU32(0x789ABCDE);
  EXPECT_EQ(FieldCursor::Distance(), 7u);
  EXPECT_EQ(Bytes(PacketBuffer, PacketBuffer + 7), (Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE}));
  FieldCursor::Reset();
  EXPECT_EQ(FieldCursor::GetU8(), 0x12);
  EXPECT_EQ(FieldCursor::GetU16(), 0x3456);
  EXPECT_EQ(FieldCursor::GetU32(), 0x789ABCDEu);
  EXPECT_EQ(FieldCursor::Distance(), 7u);
}

TEST(FieldCursorTest, TextStopsAtItsZeroAndAtTheCapacity) {
  const char text[] = "AMD\0rest";
  std::copy(text, text + sizeof text, PacketBuffer);
  char out[8] = "xxxxxxx";
  FieldCursor::Reset();
  ASSERT_EQ(FieldCursor::GetText(out, sizeof out), 1u);
  EXPECT_STREQ(out, "AMD");
  EXPECT_EQ(FieldCursor::Distance(), 4u);
  ASSERT_EQ(FieldCursor::GetText(out, 4), 0u);  // "rest" and its zero need 5
  EXPECT_EQ(FieldCursor::Distance(), 4u);
  EXPECT_EQ(FieldCursor::GetText(out, 5), 1u);
  EXPECT_STREQ(out, "rest");
  // No zero before the end of the buffer: nothing is read past it.
  std::fill(PacketBuffer, PacketBuffer + PACKET_BUFFER_SIZE, 'x');
  char big[PACKET_BUFFER_SIZE + 8];
  FieldCursor::Reset();
  EXPECT_EQ(FieldCursor::GetText(big, sizeof big), 0u);
}

TEST(SerialTimeouts, TotalLimitIsFourPerByteAndTwoSeconds) {
  Platform::SerialTimeouts t = {SerialPort::READ_INTERVAL, SerialPort::READ_TOTAL_MULTIPLIER,
                                SerialPort::READ_TOTAL_CONSTANT, 0, 0};
  EXPECT_EQ(Platform::SerialReadTotalLimit(t, 1), 2004u);
  EXPECT_EQ(Platform::SerialReadTotalLimit(t, 2), 2008u);
  EXPECT_EQ(Platform::SerialReadTotalLimit(t, 1288), 7152u);
  EXPECT_EQ(Platform::SerialReadTotalLimit(t, 0xFFFFFFFFu), 4ull * 0xFFFFFFFFu + 2000);
  EXPECT_EQ(t.readInterval, 2000u);
}

struct FrameCase {
  const char* what;
  Bytes payload;
  Bytes frame;  // empty: only the length is checked
};

TEST_F(Line, SendFrameWritesTheFrameInOneGo) {
  Bytes big(1285);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i);
  const FrameCase cases[] = {
      {"end connection", {0x22}, {0x00, 0x01, 0x22, 0xDD}},
      {"erase sector",
       {0x0C, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x20, 0x00},
       {0x00, 0x09, 0x0C, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x20, 0x00, 0x4B}},
      {"empty payload", {}, {0x00, 0x00, 0x00}},
      {"largest payload", big, {}},
  };
  Script s;
  for (const FrameCase& c : cases) {
    Bytes frame = c.frame.empty() ? FakeChip::Frame(c.payload) : c.frame;
    s.push_back(Expect(frame, c.what));
    s.push_back(Send({ACK}, "ACK"));
  }
  EXPECT_EQ(FakeChip::Frame(big).size(), PACKET_BUFFER_SIZE);
  Begin(s);
  for (const FrameCase& c : cases) EXPECT_EQ(SendPayload(c.payload), 1u) << c.what;
  End();
}

TEST_F(Line, SendFrameNeedsAnAck) {
  struct AnswerCase {
    const char* what;
    Bytes answer;
    uint32_t result;
  };
  const AnswerCase cases[] = {
      {"ACK", {ACK}, 1},
      {"NAK", {NAK}, 0},
      {"another byte", {0x07}, 0},
  };
  Script s;
  for (const AnswerCase& c : cases) {
    s.push_back(Expect({0x00, 0x01, 0x22, 0xDD}, c.what));
    s.push_back(Send(c.answer, c.what));
  }
  s.push_back(Expect({0x00, 0x01, 0x22, 0xDD}, "unanswered"));
  Begin(s);
  for (const AnswerCase& c : cases) EXPECT_EQ(SendPayload({CMD_END_CONNECTION}), c.result) << c.what;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SendPayload({CMD_END_CONNECTION}), 0u);
  EXPECT_GE(ElapsedMs(start), Scaled(2004) - 1);
  End();
}

TEST_F(Line, ReceiveFrameAcksGoodFramesAndNaksBadOnes) {
  Script s = {Send(FakeChip::Frame({0x23}), "good"), Expect({ACK}, "ACK"),
              Send(FakeChip::FrameBadChecksum({0x23}), "bad checksum"), Expect({NAK}, "NAK")};
  Begin(s);
  uint32_t n = 0;
  EXPECT_EQ(ReceiveFrame(PacketBuffer, &n), 1u);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(PacketBuffer[0], 0x23);
  EXPECT_EQ(PacketBuffer[1], 0xDC);
  EXPECT_EQ(ReceiveFrame(PacketBuffer, &n), 0u);
  End();
}

TEST_F(Line, ReceiveFrameGivesUpSilentlyOnAnIncompleteFrame) {
  Bytes dropped = FakeChip::Frame({0x0F, 0, 0, 0, 0});
  dropped.erase(dropped.begin() + 3);
  Script s = {Send(dropped, "frame with a byte dropped")};
  Begin(s);
  uint32_t n = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReceiveFrame(PacketBuffer, &n), 0u);
  EXPECT_GE(ElapsedMs(start), Scaled(2000) - 1);
  End();  // nothing was answered: the chip expects no ACK or NAK
}

TEST_F(Line, ReceiveFrameRefusesAFrameLargerThanTheBuffer) {
  Bytes largest(REPLY_MAX, 0x5A);
  Bytes tooLarge = {0x05, 0x08};  // 1288 payload bytes announced
  tooLarge.resize(2 + 1289, 0xA5);
  Script s = {Send(FakeChip::Frame(largest), "1287 bytes"), Expect({ACK}, "ACK"), Send(tooLarge, "1288 bytes")};
  Begin(s);
  uint32_t n = 0;
  EXPECT_EQ(ReceiveFrame(PacketBuffer, &n), 1u);
  EXPECT_EQ(n, REPLY_MAX);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReceiveFrame(PacketBuffer, &n), 0u);
  EXPECT_LT(ElapsedMs(start), Scaled(2000));  // refused at the length, not at a time-out
  EXPECT_EQ(PacketBuffer[0], 0x05);           // the body was not read into the buffer
  End();
}

TEST_F(Line, ReadsEndAtTheTotalLimitOrAtAGap) {
  Script s = {Pause(uint32_t(Scaled(3000))), Send({0x01, 0x02}, "two bytes"), Pause(uint32_t(Scaled(5000)))};
  Begin(s);
  uint8_t buffer[1000];
  uint32_t got = 99;
  // Silent line: 4 x 100 + 2000 ms, not the 2000 ms gap limit.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SerialPort::Read(buffer, 100, &got), 1u);
  EXPECT_EQ(got, 0u);
  double silent = ElapsedMs(start);
  EXPECT_GE(silent, Scaled(2400) - 1);
  EXPECT_LT(silent, Scaled(2400) + 150);
  // Two bytes, then a gap: the read ends 2000 ms after the last byte,
  // long before its total limit of 4 x 1000 + 2000 ms.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(SerialPort::Read(buffer, 1000, &got), 1u);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(buffer[1], 0x02);
  EXPECT_LT(ElapsedMs(start), Scaled(4000));
  End();
}

struct Framing {
  speed_t speed;
  tcflag_t cflag;
  tcflag_t lflag;
};

Framing Current(int fd) {
  termios t;
  tcgetattr(fd, &t);
  return {cfgetospeed(&t), t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), t.c_lflag & (ICANON | ECHO)};
}

TEST_F(Line, OpenSetsRaw8N1AndCloseGivesTheLineBack) {
  Begin({}, 0);
  int fd = open(FakeChip::Path(), O_RDWR | O_NOCTTY);
  termios t;
  tcgetattr(fd, &t);
  t.c_lflag |= ICANON | ECHO;
  t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  tcsetattr(fd, TCSANOW, &t);
  Framing before = Current(fd);

  ASSERT_EQ(SerialPort::Open(FakeChip::Path(), 38400), 1u);
  Framing open = Current(fd);
  EXPECT_EQ(open.speed, B38400);
  EXPECT_EQ(open.cflag, tcflag_t(CS8));
  EXPECT_EQ(open.lflag, 0u);
  EXPECT_EQ(SerialPort::SetSpeed(115200), 1u);
  EXPECT_EQ(Current(fd).speed, B115200);
  EXPECT_EQ(SerialPort::SetSpeed(115200), 1u);
  SerialPort::Close();

  Framing after = Current(fd);
  EXPECT_EQ(after.speed, before.speed);
  EXPECT_EQ(after.cflag, before.cflag);
  EXPECT_EQ(after.lflag, before.lflag);
  close(fd);
  End();
}

TEST_F(Line, OpenIsRefusedForAHeldDeviceAMissingOneAndALongName) {
  Begin({}, 0);
  int other = open(FakeChip::Path(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(SerialPort::Open(FakeChip::Path(), 38400), 0u);
  close(other);
  EXPECT_EQ(SerialPort::Open("/dev/no-such-serial-device", 38400), 0u);
  EXPECT_EQ(SerialPort::Open(std::string(79, 'x').c_str(), 38400), 0u);
  ASSERT_EQ(SerialPort::Open(FakeChip::Path(), 38400), 1u);  // free again, and nothing left behind
  EXPECT_EQ(SerialPort::Open(FakeChip::Path(), 38400), 0u);  // already open here
  SerialPort::Close();
  End();
}

// A line time scale of its own, as a test whose line leads to the emulated
// chip sets it, lengthens the read time-outs past the time scale's.
TEST_F(Line, ALineTimeScaleSetsTheReadTimeOuts) {
  Script s = {Pause(uint32_t(Scaled(8000)))};
  Begin(s);
  Platform::SetLineTimeScale(2 * FakeChip::TEST_TIME_SCALE);
  uint8_t byte = 0;
  uint32_t got = 99;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SerialPort::Read(&byte, 1, &got), 1u);
  double waited = ElapsedMs(start);
  Platform::SetLineTimeScale(0);
  EXPECT_EQ(got, 0u);
  EXPECT_GE(waited, 2 * Scaled(2004) - 1);
  End();
}

}  // namespace
