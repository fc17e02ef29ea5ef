// The stage-one loader's real image on the emulated chip: its announcement,
// its commands and their register writes, and how it treats bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "link/carried_images.h"
#include "loader_symbols.h"
#include "protocol/protocol.h"
#include "sim/chip_sim.h"
#include "sim/harness/host_line.h"
#include "tests/support/emulated_chip.h"

namespace {

using HostLine::ACK;
using HostLine::BigEndian32;
using HostLine::Bytes;
using HostLine::NAK;

constexpr uint32_t UART_CTRL = 0x80030000;
constexpr uint32_t UART_TXDATA = 0x80030004;
constexpr uint32_t UART_DIVISOR = 0x80030008;

constexpr uint32_t RAM_FILL_END = 0x8000;
constexpr uint8_t RAM_FILL = 0xC3;
constexpr int QUIET_MS = 300;  // how long a stopped loader is watched

// The synthesizer messages the host sends for a 26 MHz reference clock.
const Bytes MESSAGE_COUNT_7 = {0x0E, 0x0F, 0x70, 0x67, 0x23, 0x27, 0xDD, 0x00};
const Bytes MESSAGE_COUNT_8 = {0x03, 0xCF, 0x10, 0x38, 0x01, 0x10, 0x27, 0xA0};

Bytes LoaderImage() {
  return Bytes(StageOneLoader.bytes, StageOneLoader.bytes + CarriedImageLength(StageOneLoader));
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes WriteBlockRequest(uint32_t address, const Bytes& data) {
  return Concat(Concat({CMD_WRITE_BLOCK}, BigEndian32(address)), data);
}

Bytes SetupClockRequest(uint8_t count, const Bytes& message) {
  return Concat({CMD_SETUP_CLOCK, 0x05, 0x00, count}, message);
}

Bytes Pattern(size_t count, uint8_t seed) {
  Bytes b(count);
  for (size_t i = 0; i < count; ++i) b[i] = uint8_t(seed + i * 7);
  return b;
}

bool NearBaud(uint32_t actual, uint32_t expected) {
  return actual > expected * 99 / 100 && actual < expected * 101 / 100;
}

class LoaderTest : public ::testing::Test {
 protected:
  void TearDown() override { Shutdown(); }

  void Shutdown() {
    HostLine::Close();
    chip_.reset();
  }

  // Creates the chip with its RAM below 0x8000 filled with a pattern the
  // loader never writes, and opens the line at the boot ROM's speed.
  void Power(ChipSim::Options options = {}) {
    ASSERT_TRUE(chip_.Create(options, false));
    Bytes fill(RAM_FILL_END, RAM_FILL);
    ASSERT_TRUE(ChipSim::WriteMemory(chip_.get(), 0, fill.data(), uint32_t(fill.size())));
    chip_.Start();
    ASSERT_TRUE(HostLine::Open(chip_.Port(), 38400));
  }

  // Uploads image to the boot ROM and expects the loader's 0x06 and "%"
  // reply; gives the checksum the reply carried.
  uint8_t Upload(const Bytes& image) {
    int answer = HostLine::SendFrame(HostLine::BootUpload(image));
    EXPECT_EQ(answer, ACK);
    Bytes reply;
    EXPECT_TRUE(HostLine::ReceiveFrame(&reply));
    if (reply.size() != 2 || reply[0] != 0x25) {
      ADD_FAILURE() << "no announcement";
      return 0;
    }
    return reply[1];
  }

  void Boot(ChipSim::Options options = {}) {
    Power(options);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Upload(LoaderImage()), HostLine::Checksum(LoaderImage()));
  }

  Bytes Memory(uint32_t address, uint32_t count) {
    Bytes b(count);
    EXPECT_TRUE(ChipSim::ReadMemory(chip_.get(), address, b.data(), count));
    return b;
  }

  // Register writes made after the first `from`, without the UART's
  // transmitted bytes.
  std::vector<ChipSim::RegisterWrite> WritesSince(size_t from) {
    std::vector<ChipSim::RegisterWrite> all = ChipSim::RegisterWrites(chip_.get());
    std::vector<ChipSim::RegisterWrite> out;
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].address != UART_TXDATA) out.push_back(all[i]);
    }
    return out;
  }

  // Waits (briefly, in real time) until the chip has made a register write
  // to address after the first `from`.
  void AwaitWrite(size_t from, uint32_t address) {
    for (int i = 0; i < 200; ++i) {
      for (const ChipSim::RegisterWrite& w : WritesSince(from)) {
        if (w.address == address) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "no write to " << std::hex << address;
  }

  Bytes Ask(const Bytes& request) {
    Bytes reply;
    EXPECT_TRUE(HostLine::Exchange(request, &reply));
    return reply;
  }

  // The loader stopped: a good request is neither acknowledged nor answered.
  void ExpectStopped() {
    ASSERT_TRUE(HostLine::Write(HostLine::Frame({CMD_GET_CHIP_ID})));
    EXPECT_TRUE(HostLine::Quiet(QUIET_MS));
  }

  void ExpectNoGuard() {
    ChipSim::GuardReport guard = ChipSim::Guard(chip_.get());
    EXPECT_FALSE(guard.hit) << guard.what << " at pc " << std::hex << guard.pc;
  }

  TestSupport::EmulatedChip chip_;
};

TEST_F(LoaderTest, AnnouncesItselfAfterMovingAndRestartingTheUart) {
  Boot();
  Bytes image = LoaderImage();
  EXPECT_EQ(Memory(0, uint32_t(image.size())), image);
  EXPECT_EQ(Memory(LOADER_IMAGE_START, uint32_t(image.size())), image);
  // The data behind the copy is cleared (RAM held a pattern); the reply
  // buffer in front of it now holds the framed announcement.
  const uint32_t cleared = LOADER_REQUEST_BUFFER - 4;
  EXPECT_EQ(Memory(cleared, LOADER_BSS_END - cleared), Bytes(LOADER_BSS_END - cleared, 0));

  std::vector<uint32_t> ctrl;
  for (const ChipSim::RegisterWrite& w : WritesSince(0)) {
    EXPECT_NE(w.address, UART_DIVISOR) << "the divisor is the boot ROM's until the clock setup";
    if (w.address == UART_CTRL) ctrl.push_back(w.value);
  }
  EXPECT_EQ(ctrl, (std::vector<uint32_t>{0x00D0, 0x80D0, 0x00D0}));
  ExpectNoGuard();
}

// The size of the image is the loader's own: upload it with bytes behind
// it, over RAM that holds a pattern. Neither the extra bytes nor anything
// up to a fixed 1200 bytes enters the checksum.
TEST_F(LoaderTest, ChecksumCoversTheLoadersOwnLength) {
  Power();
  Bytes image = LoaderImage();
  Bytes upload = Concat(image, Pattern(40, 0x11));
  ASSERT_NE(HostLine::Checksum(upload), HostLine::Checksum(image));
  EXPECT_EQ(Upload(upload), HostLine::Checksum(image));
  ExpectNoGuard();
}

// The checksum is taken from the bytes at 0, not from the copy at 0x7400:
// the running loader overwrites address 0 with other bytes and restarts its
// copy behind the move, which announces itself again.
TEST_F(LoaderTest, ChecksumIsTakenOverTheBytesAtZero) {
  Boot();
  Bytes image = LoaderImage();
  Bytes other = Pattern(image.size(), 0x5A);
  ASSERT_NE(HostLine::Checksum(other), HostLine::Checksum(image));
  EXPECT_EQ(Ask(WriteBlockRequest(0, other)), Bytes{ReplyTag(CMD_WRITE_BLOCK)});

  ASSERT_EQ(HostLine::SendFrame(Concat({CMD_RUN}, BigEndian32(LOADER_MOVED_ENTRY))), ACK);
  EXPECT_EQ(HostLine::ReadByte(), ACK);
  Bytes reply;
  ASSERT_TRUE(HostLine::ReceiveFrame(&reply));
  EXPECT_EQ(reply, (Bytes{0x25, HostLine::Checksum(other)}));
  EXPECT_EQ(Ask({CMD_GET_CHIP_ID}), (Bytes{ReplyTag(CMD_GET_CHIP_ID), 0x30}));
}

// A changed image byte shows in the checksum: the host can tell a damaged
// upload. The byte changed is in the table of request lengths, which the
// announcement does not use.
TEST_F(LoaderTest, ChecksumFollowsTheUploadedBytes) {
  Power();
  Bytes image = LoaderImage();
  Bytes damaged = image;
  damaged[LOADER_REQUEST_LAYOUTS + LOADER_REQUEST_LAYOUTS_SIZE - 1 - LOADER_IMAGE_START] ^= 0x40;
  EXPECT_EQ(Upload(damaged), HostLine::Checksum(damaged));
  EXPECT_NE(HostLine::Checksum(damaged), HostLine::Checksum(image));
}

struct ClockCase {
  int variant;  // the message format the chip's synthesizer takes
  uint8_t count;
  const Bytes* message;
};

// Each of the clock setup's waits of n cycles is n / 4 rounds of a
// two-instruction loop: at least n / 2 instructions, each at least one cycle
// of a processor clock of at most 49.107 MHz. Gives milliseconds.
double ShortestWaitMs(uint32_t n) {
  return n / 2 / 49107.0;
}

class LoaderClockTest : public LoaderTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(LoaderClockTest, SetupWritesTheClockRegistersInOrder) {
  const ClockCase& c = GetParam();
  ChipSim::Options options;
  options.variant = c.variant;
  Boot(options);
  size_t mark = ChipSim::RegisterWrites(chip_.get()).size();
  EXPECT_EQ(Ask(SetupClockRequest(c.count, *c.message)), Bytes{ReplyTag(CMD_SETUP_CLOCK)});

  // The first wait lies between the request's acknowledgement, the last
  // byte sent before the setup, and the first clock register write.
  std::vector<ChipSim::RegisterWrite> all = ChipSim::RegisterWrites(chip_.get());
  auto firstClock = std::find_if(all.begin() + mark, all.end(),
                                 [](const ChipSim::RegisterWrite& w) { return w.address != UART_TXDATA; });
  ASSERT_NE(firstClock, all.end());
  ASSERT_NE(firstClock, all.begin() + mark);
  EXPECT_GE((firstClock->atNs - (firstClock - 1)->atNs) / 1e6, ShortestWaitMs(50000));

  std::vector<ChipSim::RegisterWrite> writes = WritesSince(mark);
  // The first write sets bits 2 and 4 of what it read.
  std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {0x80010100, 0x0014}, {0x8001021C, 0x0002}, {0x8002000C, 0x0880}};
  for (uint8_t i = 0; i + 1 < c.count; ++i) expected.push_back({0x80020000, (*c.message)[i]});
  expected.push_back({0x80020004, (*c.message)[c.count - 1]});
  for (auto w : std::vector<std::pair<uint32_t, uint32_t>>{{0x80010200, 0x000A},
                                                           {0x80010204, 0x0000},
                                                           {0x80010208, 0x0040},
                                                           {0x80010220, 0x0008},
                                                           {UART_DIVISOR, 0x0500}}) {
    expected.push_back(w);
  }
  ASSERT_EQ(writes.size(), expected.size());
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].address, expected[i].first) << "write " << i;
    EXPECT_EQ(writes[i].size, 2) << "write " << i;
    uint32_t value = i == 0 ? writes[i].value & 0x0014 : writes[i].value;
    EXPECT_EQ(value, expected[i].second) << "write " << i;
  }
  size_t lastByte = 3 + c.count - 1;
  auto msBetween = [&](size_t a, size_t b) { return (writes[b].atNs - writes[a].atNs) / 1e6; };
  EXPECT_GE(msBetween(lastByte, lastByte + 1), ShortestWaitMs(250000));
  EXPECT_GE(msBetween(lastByte + 2, lastByte + 3), ShortestWaitMs(1500000));

  EXPECT_EQ(ChipSim::SynthesizerMessage(chip_.get()), Bytes(c.message->begin(), c.message->begin() + c.count));
  EXPECT_TRUE(NearBaud(ChipSim::UartBaud(chip_.get()), 38400)) << ChipSim::UartBaud(chip_.get());
  EXPECT_EQ(Ask({CMD_GET_CHIP_ID}), (Bytes{ReplyTag(CMD_GET_CHIP_ID), 0x30}));
}

INSTANTIATE_TEST_SUITE_P(Counts, LoaderClockTest,
                         ::testing::Values(ClockCase{0, 7, &MESSAGE_COUNT_7}, ClockCase{1, 8, &MESSAGE_COUNT_8}),
                         [](const ::testing::TestParamInfo<ClockCase>& info) {
                           return "Count" + std::to_string(info.param.count);
                         });

// The reply to CMD_SET_SPEED travels at the old speed; the divisor and the
// UART restart follow the host's acknowledgement, and the next request is
// served at the new speed.
TEST_F(LoaderTest, SetSpeedRepliesAtTheOldSpeedThenSwitches) {
  Boot();
  EXPECT_EQ(Ask(SetupClockRequest(7, MESSAGE_COUNT_7)), Bytes{ReplyTag(CMD_SETUP_CLOCK)});
  size_t mark = ChipSim::RegisterWrites(chip_.get()).size();
  EXPECT_EQ(Ask({CMD_SET_SPEED, 0x00, 0x01, 0xC2, 0x00, 0x01, 0xAC}), Bytes{ReplyTag(CMD_SET_SPEED)});
  AwaitWrite(mark, UART_CTRL);
  AwaitWrite(mark + 3, UART_CTRL);

  std::vector<std::pair<uint32_t, uint32_t>> writes;
  for (const ChipSim::RegisterWrite& w : WritesSince(mark)) writes.push_back({w.address, w.value});
  EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, uint32_t>>{
                        {UART_DIVISOR, 428}, {UART_CTRL, 0x00D0}, {UART_CTRL, 0x80D0}, {UART_CTRL, 0x00D0}}));
  EXPECT_TRUE(NearBaud(ChipSim::UartBaud(chip_.get()), 115200)) << ChipSim::UartBaud(chip_.get());

  ASSERT_TRUE(HostLine::SetSpeed(115200));
  EXPECT_EQ(Ask({CMD_GET_VARIANT}), (Bytes{ReplyTag(CMD_GET_VARIANT), 0}));
}

TEST_F(LoaderTest, SetClockShiftWritesTheShift) {
  ChipSim::Options options;
  options.chipId = 0x23;
  Boot(options);
  size_t mark = ChipSim::RegisterWrites(chip_.get()).size();
  EXPECT_EQ(Ask({CMD_SET_CLOCK_SHIFT, 0x03}), Bytes{ReplyTag(CMD_SET_CLOCK_SHIFT)});
  std::vector<ChipSim::RegisterWrite> writes = WritesSince(mark);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].address, 0x8001002Cu);
  EXPECT_EQ(writes[0].value, 0x03u);
}

struct IdentityCase {
  uint8_t family;
  int variant;
  uint8_t chipId;
  uint8_t variantFlag;
};

class LoaderIdentityTest : public LoaderTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(LoaderIdentityTest, ReportsChipIdAndVariant) {
  const IdentityCase& c = GetParam();
  ChipSim::Options options;
  options.chipId = c.family;
  options.variant = c.variant;
  Boot(options);
  EXPECT_EQ(Ask({CMD_GET_CHIP_ID}), (Bytes{ReplyTag(CMD_GET_CHIP_ID), c.chipId}));
  EXPECT_EQ(Ask({CMD_GET_VARIANT}), (Bytes{ReplyTag(CMD_GET_VARIANT), c.variantFlag}));
}

INSTANTIATE_TEST_SUITE_P(Families, LoaderIdentityTest,
                         ::testing::Values(
                             // family variant chip id  variant flag
                             IdentityCase{0x30, 0, 0x30, 0}, IdentityCase{0x30, 1, 0x30, 1},
                             IdentityCase{0x23, 0, 0x23, 2}, IdentityCase{0x20, 0, 0x00, 2},
                             IdentityCase{0x35, 0, 0x00, 2}),
                         [](const ::testing::TestParamInfo<IdentityCase>& info) {
                           char name[32];
                           snprintf(name, sizeof name, "Family%02XVariant%d", info.param.family, info.param.variant);
                           return std::string(name);
                         });

TEST_F(LoaderTest, ReportsConfigurationAndClockCodeWhole) {
  ChipSim::Options options;
  options.config = 0x3A45;
  options.clockCode = 0x00D7;
  Boot(options);
  EXPECT_EQ(Ask({CMD_GET_CONFIG}), (Bytes{ReplyTag(CMD_GET_CONFIG), 0x3A, 0x45}));
  EXPECT_EQ(Ask({CMD_GET_CLOCK_CODE}), (Bytes{ReplyTag(CMD_GET_CLOCK_CODE), 0x00, 0xD7}));
}

// Blocks of no, one and the most data bytes: exactly the data is written,
// the bytes around it keep their values, and each block is answered.
TEST_F(LoaderTest, WriteBlockCopiesExactlyItsData) {
  Boot();
  const uint32_t address = 0x2000;
  for (size_t count : {size_t(0), size_t(1), size_t(1280)}) {
    Bytes before = Memory(address - 4, 1288);
    Bytes data = Pattern(count, uint8_t(count));
    EXPECT_EQ(Ask(WriteBlockRequest(address, data)), Bytes{ReplyTag(CMD_WRITE_BLOCK)}) << count;
    Bytes expected = before;
    std::copy(data.begin(), data.end(), expected.begin() + 4);
    EXPECT_EQ(Memory(address - 4, 1288), expected) << count;
  }
}

// Frames that carry no command the loader serves: acknowledged, not acted
// on, not answered; the next request is served as usual (a stray reply
// would put the line out of step and fail the exchange).
TEST_F(LoaderTest, IgnoresUnknownAndShortRequests) {
  Boot();
  Bytes ram = Memory(0, LOADER_IMAGE_START);
  // clang-format off
  const Bytes ignored[] = {
      {0x40},                               // unknown tag
      {ReplyTag(CMD_SET_SPEED), 0x00},      // a reply's tag
      {},                                   // no tag at all
      {CMD_WRITE_BLOCK, 0x00, 0x00, 0x10},  // address cut short
      {CMD_SET_SPEED, 0x00, 0x01, 0xC2, 0x00, 0x01},
      {CMD_RUN, 0x00, 0x00},
      {CMD_SETUP_CLOCK, 0x05, 0x00, 0x07},
  };
  // clang-format on
  size_t mark = ChipSim::RegisterWrites(chip_.get()).size();
  for (const Bytes& frame : ignored) {
    EXPECT_EQ(HostLine::SendFrame(frame), ACK) << frame.size();
    EXPECT_EQ(Ask({CMD_GET_CHIP_ID}), (Bytes{ReplyTag(CMD_GET_CHIP_ID), 0x30})) << frame.size();
  }
  EXPECT_TRUE(WritesSince(mark).empty());
  EXPECT_EQ(Memory(0, LOADER_IMAGE_START), ram);
  ExpectNoGuard();
}

// A checksum off by one either way draws NAK, and the loader serves nothing
// after it.
TEST_F(LoaderTest, BadFrameIsRefusedAndStopsTheLoader) {
  for (int delta : {1, -1}) {
    Boot();
    Bytes frame = HostLine::Frame({CMD_GET_CHIP_ID});
    frame.back() = uint8_t(frame.back() + delta);
    ASSERT_TRUE(HostLine::Write(frame));
    EXPECT_EQ(HostLine::ReadByte(), NAK) << delta;
    ExpectStopped();
    Shutdown();
  }
}

// A block request one byte too long for the request buffer, and one long
// enough to run past the top of the stack: read to its end, refused with
// NAK, nothing written behind the buffer or at the block's address, and the
// loader stops.
TEST_F(LoaderTest, OversizeFrameIsDroppedWithoutWritingPastTheBuffer) {
  const uint32_t address = 0x3000;
  const uint32_t behind = LOADER_REQUEST_BUFFER + LOADER_REQUEST_BUFFER_SIZE;
  const uint32_t stackFloor = LOADER_STACK_TOP - LOADER_STACK_SIZE;
  ASSERT_LT(behind, stackFloor);
  const size_t pastTheStack = LOADER_STACK_TOP - LOADER_REQUEST_BUFFER;
  for (size_t count : {size_t(LOADER_REQUEST_BUFFER_SIZE - 5), pastTheStack}) {
    Boot();
    // A stopped loader spins in place, and the emulator lets the test's
    // accessors in between its run slices: one read after the refusal.
    Bytes before = Memory(address, stackFloor - address);
    EXPECT_EQ(HostLine::SendFrame(WriteBlockRequest(address, Pattern(count, 0x77))), NAK) << count;
    Bytes after = Memory(address, stackFloor - address);
    EXPECT_TRUE(std::equal(before.begin() + (behind - address), before.end(), after.begin() + (behind - address)))
        << count;
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 16, after.begin())) << count;
    ExpectStopped();
    Shutdown();
  }
}

// CMD_RUN branches with exchange: an even address starts ARM code there, an
// odd one Thumb code at the address less one. Each program sends one byte
// on the UART; the loader itself sends nothing after the acknowledgement.
TEST_F(LoaderTest, RunStartsArmOrThumbCode) {
  const Bytes arm = {
      0x08, 0x00, 0x9F, 0xE5,  // ldr  r0, [pc, #8]
      0x41, 0x10, 0xA0, 0xE3,  // mov  r1, #'A'
      0xB0, 0x10, 0xC0, 0xE1,  // strh r1, [r0]
      0xFE, 0xFF, 0xFF, 0xEA,  // b    .
      0x04, 0x00, 0x03, 0x80,  // UART_TXDATA
  };
  const Bytes thumb = {
      0x01, 0x48,              // ldr  r0, [pc, #4]
      0x54, 0x21,              // movs r1, #'T'
      0x01, 0x80,              // strh r1, [r0]
      0xFE, 0xE7,              // b    .
      0x04, 0x00, 0x03, 0x80,  // UART_TXDATA
  };
  struct {
    uint32_t at;
    const Bytes* code;
    uint32_t start;
    int sends;
  } const cases[] = {
      {0x1000, &arm, 0x1000, 'A'},
      {0x1100, &thumb, 0x1101, 'T'},
  };
  for (const auto& c : cases) {
    Boot();
    EXPECT_EQ(Ask(WriteBlockRequest(c.at, *c.code)), Bytes{ReplyTag(CMD_WRITE_BLOCK)});
    EXPECT_EQ(HostLine::SendFrame(Concat({CMD_RUN}, BigEndian32(c.start))), ACK);
    EXPECT_EQ(HostLine::ReadByte(), c.sends) << std::hex << c.start;
    ExpectNoGuard();
    Shutdown();
  }
}

}  // namespace
