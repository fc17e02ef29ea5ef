// Uploads, the clock stage, the speed switch and the connection open and
// close against the scripted chip.
#include "link/clock_setup.h"
#include "link/packet_link.h"
#include "link/target_upload.h"
#include "tests/link/link_fixture.h"

namespace {

using FakeChip::ACK;
using FakeChip::Append;
using FakeChip::Exchange;
using FakeChip::Expect;
using FakeChip::Send;

// Plays the steps of a connection against a scripted chip: boot upload, clock setup, speed switch,
// agent upload, and opening and closing as a whole. A script lists in order the bytes the chip
// expects and those it sends; a test builds it, hands it to Begin, calls the code under test and
// finishes with End. Clock tables and speed arithmetic are tested as plain functions, without a
// line. The connection state in TargetConnection::Current outlives a single call, and a clock
// already stored there changes which requests are sent, so tests that run several cases clear it
// between them.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 5 + 1);
  return b;
}

TEST_F(Line, BootUploadFrameAndItsReply) {
  Script ok = ChipScripts::BootUpload(StageOneLoader);
  ASSERT_EQ(ok[0].bytes.size(), 1214u);
  // The first two bytes are the length of what lies between them and the checksum: 0x04BB is 1211,
  // and with two length bytes and one checksum byte the frame has 1214.
  EXPECT_EQ(Bytes(ok[0].bytes.begin(), ok[0].bytes.begin() + 9),
            (Bytes{0x04, 0xBB, 0x24, 0x53, 0x00, 0x00, 0x00, 0x04, 0xB0}));
  Bytes loader = ChipScripts::ImageBytes(StageOneLoader);
  // The chip proves that it got the loader by sending back this checksum, so the right reply has
  // to be computed from the image.
  uint8_t sum = FrameChecksum(loader.data(), uint32_t(loader.size()));
  struct ReplyCase {
    const char* what;
    Bytes reply;
    uint32_t result;
  };
  const ReplyCase cases[] = {
      {"right checksum", {0x25, sum}, 1},
      {"checksum off by one", {0x25, uint8_t(sum + 1)}, 0},
      {"three bytes", {0x25, sum, 0x00}, 0},
      {"wrong tag", {0x24, sum}, 0},
  };
  // Exchange adds the framing itself, so the two length bytes in front and the checksum at the end
  // are taken off.
  Bytes request(ok[0].bytes.begin() + 2, ok[0].bytes.end() - 1);
  Script s;
  for (const ReplyCase& c : cases) Append(&s, Exchange(request, c.reply, c.what));
  Begin(s);
  // The rows share one script, so the calls have to run in the order in which the exchanges were
  // appended. A refused reply must not disturb the upload after it.
  for (const ReplyCase& c : cases) {
    EXPECT_EQ(UploadLoader(loader.data(), uint32_t(loader.size())), c.result) << c.what;
  }
  Bytes tooLong(LOADER_MAX + 1, 0);
  EXPECT_EQ(UploadLoader(tooLong.data(), uint32_t(tooLong.size())), 0u);  // nothing is sent
  End();
}

// Blocks hold 1280 bytes: 14748 is 11 full blocks and one of 668. An empty agent sends no block,
// but the run request still goes out.
TEST_F(Line, AgentUploadSendsFullBlocksThenTheRunRequest) {
  struct AgentCase {
    const char* what;
    size_t length;
    size_t blocks;
  };
  const AgentCase cases[] = {
      {"multiple of 1280", 2560, 2},
      {"empty agent", 0, 0},
      {"partial last block", 14748, 12},
  };
  for (const AgentCase& c : cases) {
    Bytes agent = Pattern(c.length);
    Script s;
    for (size_t off = 0; off < c.length; off += 1280) {
      // A block request is the tag 0x02, the offset in four bytes with the highest first, and then
      // the block's bytes.
      Bytes req = {0x02, uint8_t(off >> 24), uint8_t(off >> 16), uint8_t(off >> 8), uint8_t(off)};
      req.insert(req.end(), agent.begin() + off, agent.begin() + std::min(off + 1280, c.length));
      // The first reply carries an extra byte behind its tag and the later ones do not; the upload
      // has to accept both.
      Append(&s, Exchange(req, off == 0 ? Bytes{0x03, 0xEE} : Bytes{0x03}, c.what));
    }
    // An exchange is four steps: the request, the chip's ACK, the chip's reply and the host's ACK.
    EXPECT_EQ(s.size(), 4 * c.blocks) << c.what;
    s.push_back(Expect({0x00, 0x05, 0x04, 0x00, 0x00, 0x00, 0x00, 0xF7}, "CMD_RUN"));
    s.push_back(Send({ACK}, "ACK"));
    // The run request is answered by a frame from the started agent, and the upload succeeds after
    // that frame has come.
    s.push_back(Send({0x00, 0x01, 0x05, 0xFA}, "agent announces itself"));
    s.push_back(Expect({ACK}, "ACK"));
    if (c.length == 14748) {
      EXPECT_EQ(Bytes(s[0].bytes.begin(), s[0].bytes.begin() + 7), (Bytes{0x05, 0x05, 0x02, 0, 0, 0, 0}));
      // Step 44 is the request of the twelfth block, after 11 exchanges of four steps. Its length
      // 0x02A1 is 673, which is 668 data bytes and five for tag and offset; the offset 0x3700 is
      // 11 * 1280.
      EXPECT_EQ(Bytes(s[44].bytes.begin(), s[44].bytes.begin() + 7), (Bytes{0x02, 0xA1, 0x02, 0, 0, 0x37, 0}));
    }
    Begin(s);
    EXPECT_EQ(UploadAgent(agent.data(), uint32_t(agent.size())), 1u) << c.what;
    End();
  }
}

// An agent of 3000 bytes would take three blocks, but the script ends after the first exchange:
// the upload must give up without sending the second.
TEST_F(Line, AgentUploadStopsAtAWrongBlockReply) {
  Bytes agent = Pattern(3000);
  Bytes req = {0x02, 0, 0, 0, 0};
  req.insert(req.end(), agent.begin(), agent.begin() + 1280);
  Begin(Exchange(req, {0x05}, "block answered with the wrong tag"));
  EXPECT_EQ(UploadAgent(agent.data(), uint32_t(agent.size())), 0u);
  End();
}

struct MessageRow {
  uint32_t hz;
  Bytes flagZero;  // empty: no entry
  // Used for any flag other than 0; the test tries 1 and 2.
  Bytes flagNonZero;
};

TEST(ClockTables, EveryRowOfTheMessageTable) {
  const MessageRow rows[] = {
      {13000000, {0x1C, 0x1E, 0xE0, 0xAE, 0xA3, 0x27, 0xDD, 0x00}, {0x03, 0xCF, 0x10, 0x38, 0x02, 0x20, 0x27, 0xA0}},
      {16369000, {0x00, 0x00, 0x00, 0x0B, 0xA3, 0x27, 0xDD, 0x00}, {0x03, 0xCF, 0x10, 0x38, 0x00, 0x30, 0x07, 0xA0}},
      {16800000, {0x11, 0x30, 0x46, 0x4B, 0x43, 0x27, 0xDD, 0x00}, {0x03, 0xCF, 0x10, 0x38, 0x02, 0x60, 0x37, 0xA0}},
      {19200000, {0x1B, 0x0A, 0x3D, 0x89, 0xC3, 0x27, 0xDD, 0x00}, {0x03, 0xCF, 0x10, 0x38, 0x02, 0x14, 0x37, 0xA0}},
      {24553500, {0x00, 0x00, 0x00, 0x07, 0xA3, 0x27, 0xDD, 0x00}, {0x03, 0xCF, 0x10, 0x38, 0x00, 0x20, 0x07, 0xA0}},
      {26000000, {0x0E, 0x0F, 0x70, 0x67, 0x23, 0x27, 0xDD, 0x00}, {0x03, 0xCF, 0x10, 0x38, 0x01, 0x10, 0x27, 0xA0}},
      {33600000, {}, {0x03, 0xCF, 0x10, 0x38, 0x01, 0x30, 0x37, 0xA0}},
      {12000000, {}, {}},
  };
  for (const MessageRow& r : rows) {
    for (uint8_t flag : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
      const Bytes& want = flag == 0 ? r.flagZero : r.flagNonZero;
      uint8_t m[SYNTH_MESSAGE_SIZE] = {};
      uint8_t count = 0;
      // A clock without an entry gives 0. 33600000 has one for nonzero flags alone, and 12000000
      // has none.
      ASSERT_EQ(SynthesizerMessage(flag, r.hz, m, &count), want.empty() ? 0u : 1u) << r.hz << " flag " << int(flag);
      if (want.empty()) continue;
      EXPECT_EQ(Bytes(m, m + 8), want) << r.hz << " flag " << int(flag);
      // The count is 7 for flag 0 although eight bytes are compared: the eighth byte is 0 in those
      // rows.
      EXPECT_EQ(count, flag == 0 ? 7 : 8);
    }
  }
}

// Bits 12 and 13 of the config decide first: 0, 1 and 2 each name a clock whatever the code says,
// and 3 leaves it to the code. The last rows show that the top two config bits are ignored and
// that five bits of the code count: 0x20 | 10 acts as 10, and 0xFFE3 acts as 3, which has no
// entry.
TEST(ClockTables, DetectionBySelectorThenByClockCode) {
  struct DetectCase {
    uint16_t config;
    uint16_t code;
    // 0 stands for a code without an entry. The same code can name a clock under one kind of flag
    // and none under the other: 23 is 26 MHz for nonzero flags only.
    uint32_t flagZero, flagNonZero;
  };
  // clang-format off
  const DetectCase cases[] = {
      {0x0000, 31, 16369000, 16369000}, {0x1000, 0, 24553500, 24553500}, {0x2FFF, 7, 26000000, 26000000},
      {0x3000, 0, 13000000, 13000000},  {0x3000, 7, 0, 16369000},        {0x3000, 8, 0, 16800000},
      {0x3000, 10, 16369000, 0},        {0x3000, 11, 16800000, 0},       {0x3000, 13, 0, 19200000},
      {0x3000, 18, 19200000, 0},        {0x3000, 21, 0, 24553500},       {0x3000, 23, 0, 26000000},
      {0x3000, 29, 24553500, 0},        {0x3000, 30, 0, 33600000},       {0x3000, 31, 26000000, 0},
      {0x3000, 0xFFE3, 0, 0},           {0xC000 | 0x3000, 0x20 | 10, 16369000, 0},
  };
  // clang-format on
  for (const DetectCase& c : cases) {
    EXPECT_EQ(DetectReferenceClock(0, c.config, c.code), c.flagZero) << c.config << "/" << c.code;
    EXPECT_EQ(DetectReferenceClock(2, c.config, c.code), c.flagNonZero) << c.config << "/" << c.code;
  }
}

// The divisor is 49107000 / speed, rounded to the nearest step. For 115200 the quotient is 426.3:
// steps of 4 give 428, and steps of 16 on chip 0x23 give 432.
TEST(SpeedDivisors, RoundToSixteenForChip23AndToFourOtherwise) {
  EXPECT_EQ(SpeedDivisor(115200, 0x30), 428u);
  EXPECT_EQ(SpeedDivisor(115200, 0x00), 428u);
  EXPECT_EQ(SpeedDivisor(115200, 0x23), 432u);
  EXPECT_EQ(SpeedDivisor(38400, 0x30), 1280u);
  EXPECT_EQ(SpeedDivisor(38400, 0x23), 1280u);
  EXPECT_EQ(SpeedDivisor(57600, 0x30), 852u);   // q = 852
  EXPECT_EQ(SpeedDivisor(230400, 0x23), 208u);  // q = 213, half a step up
  // The quotient for 750 is 65476, close to the most that the request's 16-bit divisor field can
  // hold.
  EXPECT_LE(SpeedDivisor(750, 0x30), 0xFFFFu);
}

// Which speeds each family's UART holds within 2 %, and the chip's rate.
struct SpeedCase {
  uint32_t speed;
  uint8_t chipId;
  // Judged on the rate after rounding: 500000 gets divisor 100 and so 491070, which is 1.8 % low
  // and still holds.
  bool holds;
  uint32_t uartRate;  // 49107000 / divisor
  const char* near;   // the nearest standard speeds that hold
};

// clang-format off
const SpeedCase SPEED_CASES[] = {
    {115200, 0x30, true, 114735, "115200"},   // divisor 428, -0.4 %
    {115200, 0x23, true, 113673, "115200"},   // divisor 432, -1.3 %
    {230400, 0x30, true, 231636, "230400"},   // divisor 212, +0.5 %
    {230400, 0x23, false, 236091, "115200"},  // divisor 208, +2.5 %
    {460800, 0x30, true, 454694, "460800"},   // divisor 108, -1.3 %
    {460800, 0x20, true, 454694, "460800"},
    {460800, 0x23, false, 438455, "115200"},  // divisor 112, -4.9 %
    {921600, 0x30, false, 944365, "460800"},  // divisor 52, +2.5 %
    {500000, 0x30, true, 491070, "460800"},  // not a standard speed, held; 921600 is not
    {300000, 0x23, false, 306918, "115200"},            // divisor 160, +2.3 %
    {0, 0x30, false, 0, "1200"},
    {600, 0x30, false, 600, "1200"},                    // divisor beyond 16 bits
};
// clang-format on

TEST(SpeedChecks, EachFamilyHoldsItsSpeedsWithinTwoPercent) {
  for (const SpeedCase& c : SPEED_CASES) {
    EXPECT_EQ(SpeedHolds(c.speed, c.chipId), c.holds) << c.speed << " on 0x" << std::hex << int(c.chipId);
    // Below 750 there is no usable divisor: 600 would need 81845, and 0 cannot be divided by. The
    // tool has to refuse those speeds by SpeedHolds.
    if (c.speed >= 750) {
      EXPECT_EQ(UartRate(c.speed, c.chipId), c.uartRate) << c.speed;
    }
    char near[32];
    NearSpeedsText(c.speed, c.chipId, near, sizeof near);
    EXPECT_STREQ(near, c.near) << c.speed << " on 0x" << std::hex << int(c.chipId);
  }
}

TEST_F(Line, ClockStageExchanges) {
  struct StageCase {
    const char* what;
    // In order: chip id, variant, whether the script includes the clock detection, config and
    // clock code.
    ChipScripts::Straps straps;
    uint32_t result;
    uint32_t referenceClock;
  };
  const StageCase cases[] = {
      {"0x23: shift only", {0x23, 0, false, 0, 0}, 0, 0},
      {"0x30, 26 MHz by selector", {0x30, 0, true, 0x2000, 0}, 0, 26000000},
      {"chip id 0 like 0x30", {0x00, 0, true, 0x2000, 0}, 0, 26000000},
      {"variant 2 selects the integer tables", {0x20, 2, true, 0x3000, 23}, 0, 26000000},
  };
  for (const StageCase& c : cases) {
    // A stored clock would make the setup skip the detection requests that the next script
    // expects.
    TargetConnection::Current = {};
    Begin(ChipScripts::ClockStage(c.straps));
    EXPECT_EQ(ConfigureClock(), c.result) << c.what;
    EXPECT_EQ(TargetConnection::Current.referenceClock, c.referenceClock) << c.what;
    EXPECT_EQ(TargetConnection::Current.chipId, c.straps.chipId) << c.what;
    End();
  }
  // The last byte makes the whole frame add up to 0 modulo 256: 00 + 01 + 2A + D5 is 0x100.
  EXPECT_EQ(ChipScripts::ClockStage({0x23, 0, false, 0, 0})[0].bytes, (Bytes{0x00, 0x01, 0x2A, 0xD5}));
  EXPECT_EQ(ChipScripts::ClockStage({0x23, 0, false, 0, 0})[4].bytes, (Bytes{0x00, 0x02, 0x26, 0x00, 0xD8}));
  // Step 16 opens the fifth exchange, after chip id, variant, config and clock code. The message
  // count 7 stands before the eight message bytes for 26 MHz; variant 1 below sends count 8 and
  // the other table's bytes.
  EXPECT_EQ(ChipScripts::ClockStage({0x30, 0, true, 0x2000, 0})[16].bytes,
            (Bytes{0x00, 0x0C, 0x28, 0x05, 0x00, 0x07, 0x0E, 0x0F, 0x70, 0x67, 0x23, 0x27, 0xDD, 0x00, 0xA5}));
  EXPECT_EQ(ChipScripts::ClockStage({0x30, 1, true, 0x2000, 0})[16].bytes,
            (Bytes{0x00, 0x0C, 0x28, 0x05, 0x00, 0x08, 0x03, 0xCF, 0x10, 0x38, 0x01, 0x10, 0x27, 0xA0, 0xCD}));
}

TEST_F(Line, ClockStageFailures) {
  // A clock code outside the table: nothing is set up.
  Script unknown = Exchange({0x2A}, {0x2B, 0x30}, "chip id");
  Append(&unknown, Exchange({0x2C}, {0x2D, 0}, "variant"));
  // The reply bytes 30 00 are config 0x3000, which leaves the choice to the clock code.
  Append(&unknown, Exchange({0x2E}, {0x2F, 0x30, 0x00}, "config"));
  Append(&unknown, Exchange({0x30}, {0x31, 0x00, 0x07}, "clock code 7 under flag 0"));
  Begin(unknown);
  EXPECT_EQ(ConfigureClock(), ERR_CLOCK_CODE);
  EXPECT_EQ(TargetConnection::Current.referenceClock, 0u);
  End();
  // A clock kept from an earlier open without an entry for the flag now
  // reported: the setup is refused without a request.
  TargetConnection::Current.referenceClock = 33600000;
  Script kept = Exchange({0x2A}, {0x2B, 0x30}, "chip id");
  Append(&kept, Exchange({0x2C}, {0x2D, 0}, "variant"));
  Begin(kept);
  EXPECT_EQ(ConfigureClock(), ERR_LINK);
  End();
  // A reply one byte long: the exact-length rule fails the exchange.
  Begin(Exchange({0x2A}, {0x2B, 0x30, 0x00}, "chip id reply too long"));
  EXPECT_EQ(ConfigureClock(), ERR_LINK);
  End();
}

TEST_F(Line, SpeedSwitchFrameAndPort) {
  Script s = ChipScripts::SpeedSwitch(0x30);
  // Behind the command byte 0 come the speed in four bytes, 0x0001C200 for 115200, and the divisor
  // in two, 0x01AC for 428. Chip 0x23 gets 0x01B0, which is 432.
  EXPECT_EQ(s[0].bytes, (Bytes{0x00, 0x07, 0x00, 0x00, 0x01, 0xC2, 0x00, 0x01, 0xAC, 0x89}));
  EXPECT_EQ(s[2].bytes, (Bytes{0x00, 0x01, 0x01, 0xFE}));
  EXPECT_EQ(ChipScripts::SpeedSwitch(0x23)[0].bytes,
            (Bytes{0x00, 0x07, 0x00, 0x00, 0x01, 0xC2, 0x00, 0x01, 0xB0, 0x85}));
  // At 38400 already: the request goes out, the port stays.
  Script all = Exchange({0x00, 0x00, 0x00, 0x96, 0x00, 0x05, 0x00}, {0x01}, "CMD_SET_SPEED 38400");
  all.push_back(FakeChip::ExpectSpeed(38400));
  Append(&all, s);
  Append(&all, Exchange({0x00, 0x00, 0x03, 0x84, 0x00, 0x00, 0xD4}, {0x02}, "wrong reply tag"));
  Begin(all);
  EXPECT_EQ(SetTargetSpeed(38400, 0x30), 1u);
  EXPECT_EQ(SetTargetSpeed(115200, 0x30), 1u);
  EXPECT_EQ(SetTargetSpeed(230400, 0x30), 0u);
  EXPECT_EQ(SetTargetSpeed(0, 0x30), 0u);  // refused before any request
  // 700 would need the divisor 70152, which does not fit into 16 bits.
  EXPECT_EQ(SetTargetSpeed(700, 0x30), 0u);
  End();
}

TEST_F(Line, OpenWalksTheChipToTheAgentAndCloseEndsIt) {
  Script s = ChipScripts::Open(ChipScripts::DefaultStraps());
  Append(&s, ChipScripts::Close());
  // Marks where the first connection ends in the joined script, before the steps of the second are
  // appended.
  size_t firstConnection = s.size();
  Script close = ChipScripts::Close();
  EXPECT_EQ(close[0].bytes, (Bytes{0x00, 0x01, 0x22, 0xDD}));
  EXPECT_EQ(close[2].bytes, (Bytes{0x00, 0x01, 0x23, 0xDC}));
  // A second open in the same process asks chip id and variant again but
  // detects nothing.
  Append(&s, ChipScripts::Open({0x30, 0, false, 0, 0}));
  Append(&s, ChipScripts::Close());
  Begin(s, 0);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(TargetConnection::Open(FakeChip::Path(), 115200), 0u);
  EXPECT_GE(ElapsedMs(start), Scaled(OPEN_SETTLE_MS));
  EXPECT_EQ(TargetConnection::Current.openFlag, 1u);
  // The refused second open must leave the first connection usable, which the successful close
  // below confirms.
  EXPECT_EQ(TargetConnection::Open(FakeChip::Path(), 115200), ERR_ALREADY_OPEN);
  EXPECT_EQ(TargetConnection::Close(), 0u);
  EXPECT_EQ(TargetConnection::Close(), ERR_NOT_OPEN);
  // Waits until the chip has gone through the first connection's steps before the port is opened
  // again.
  ASSERT_TRUE(FakeChip::WaitForSteps(firstConnection));
  ASSERT_EQ(TargetConnection::Open(FakeChip::Path(), 115200), 0u);
  EXPECT_EQ(TargetConnection::Close(), 0u);
  End();
}

struct OpenFailure {
  const char* what;
  Script script;
  uint32_t result;
};

Script Prefix(const Script& a, const Script& b) {
  // Works on a copy, so a shared beginning such as boot can go into several scripts unchanged.
  Script s = a;
  Append(&s, b);
  return s;
}

TEST_F(Line, OpenFailuresGiveTheirResultAndLeaveThePortFree) {
  ChipScripts::Straps straps = ChipScripts::DefaultStraps();
  // Each of these three beginnings carries the open one stage further, through loader, clock and
  // speed; the failing scripts branch off where their stage starts.
  Script boot = ChipScripts::BootUpload(StageOneLoader);
  Script clock = Prefix(boot, ChipScripts::ClockStage(straps));
  Script speed = Prefix(clock, ChipScripts::SpeedSwitch(straps.chipId));
  Script bootNak = {boot[0], FakeChip::Send({FakeChip::NAK}, "NAK")};
  Script noLoader = {boot[0]};  // the loader never starts
  // The request is acknowledged but the reply never comes, so the open has to end by its own
  // waiting time.
  Script clockFails = Prefix(boot, {Expect({0x00, 0x01, 0x2A, 0xD5}, "chip id"), Send({ACK}, "ACK")});
  Script badCode = Prefix(boot, Exchange({0x2A}, {0x2B, 0x30}, "chip id"));
  Append(&badCode, Exchange({0x2C}, {0x2D, 0}, "variant"));
  Append(&badCode, Exchange({0x2E}, {0x2F, 0x30, 0x00}, "config"));
  Append(&badCode, Exchange({0x30}, {0x31, 0x00, 0x02}, "clock code 2"));
  // The tag is right but a byte follows it. The speed reply must have its exact length, unlike the
  // reply to an agent block.
  Script speedFails = Prefix(clock, Exchange({0x00, 0x00, 0x01, 0xC2, 0x00, 0x01, 0xAC}, {0x01, 0x00}, "long reply"));
  Script agentFails = Prefix(
      speed, {FakeChip::Expect(ChipScripts::AgentUpload(FlashAgent)[0].bytes, "block"), Send({FakeChip::NAK}, "NAK")});
  const OpenFailure cases[] = {
      {"boot upload NAKed", bootNak, ERR_UPLOAD},     {"no loader answer", noLoader, ERR_UPLOAD},
      {"clock stage silent", clockFails, ERR_LINK},   {"clock code unknown", badCode, ERR_CLOCK_CODE},
      {"speed switch refused", speedFails, ERR_PORT}, {"agent block NAKed", agentFails, ERR_UPLOAD},
  };
  for (const OpenFailure& c : cases) {
    // Each script expects the full clock detection, so a clock kept from the row before would send
    // the open down another path.
    TargetConnection::Current = {};
    Begin(c.script, 0);
    // The rows open the same path one after another, so a port still held after a failure would
    // disturb the next row.
    EXPECT_EQ(TargetConnection::Open(FakeChip::Path(), 115200), c.result) << c.what;
    EXPECT_EQ(TargetConnection::Current.openFlag, 0u) << c.what;
    EXPECT_EQ(TargetConnection::Close(), ERR_NOT_OPEN) << c.what;  // and nothing is sent
    End();
  }
  EXPECT_EQ(TargetConnection::Open("/dev/no-such-serial-device", 115200), ERR_PORT);
}

}  // namespace
