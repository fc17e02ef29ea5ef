// The protocol trace: frames and acknowledgements in both directions, with
// tag names and decoded fields.
#include <fstream>
#include <sstream>

#include "protocol/protocol_decode.h"
#include "sim/protocol_trace.h"
#include "tests/sim/sim_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that can't be opened gives an empty string, so a search for expected text fails.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Feed takes one byte at a time, so the frame in progress lives in t and calls must follow the
// order of the exchange.
void FeedAll(ProtocolTrace::State& t, ProtocolTrace::Direction d, const Bytes& bytes) {
  for (uint8_t b : bytes) ProtocolTrace::Feed(t, d, b, 0);
}

}  // namespace

TEST(SimTrace, ExchangeIsDecodedLineByLine) {
  TestSupport::ScratchDir dir("trace");
  std::string path = dir.File("exchange.trace");
  ProtocolTrace::State t;
  std::string error;
  ASSERT_TRUE(ProtocolTrace::Open(t, path, &error)) << error;
  using ProtocolTrace::CHIP_TO_HOST;
  using ProtocolTrace::HOST_TO_CHIP;
  // A frame is a two-byte length, high byte first, the payload, and a checksum that brings the sum
  // of all its bytes to 0 modulo 256. Here 0x000C announces 12 payload bytes; length and payload
  // add up to 0x5B in the low byte, and 0x5B + 0xA5 = 0x100.
  FeedAll(t, HOST_TO_CHIP, {0x00, 0x0C, 0x28, 0x05, 0x00, 0x07, 0x0E, 0x0F, 0x70, 0x67, 0x23, 0x27, 0xDD, 0x00, 0xA5});
  // This run gives two trace lines: 0x06 acknowledges the request, then the one-byte payload 0x29,
  // the request's tag 0x28 plus one, is the reply.
  FeedAll(t, CHIP_TO_HOST, {0x06, 0x00, 0x01, 0x29, 0xD6});
  FeedAll(t, HOST_TO_CHIP, {0x06});
  // Length and payload sum to 0xB5, which calls for checksum 0x4B. The 0x4C sent is one too high,
  // so the fields are still decoded but the line gets the BAD mark.
  FeedAll(t, HOST_TO_CHIP, {0x00, 0x09, 0x0C, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x20, 0x00, 0x4C});
  FeedAll(t, CHIP_TO_HOST, {0x15});
  ProtocolTrace::Close(t);
  std::istringstream lines(ReadText(path));
  const char* expected[] = {
      "host>chip  frame CMD_SETUP_CLOCK divisor=0x0500 count=0x07 message=[8 bytes 0E 0F 70 67 23 27 DD 00]",
      "chip>host  ACK",
      "chip>host  frame CMD_SETUP_CLOCK reply",
      "host>chip  ACK",
      "host>chip  frame CMD_ERASE_SECTOR offset=0x00008000 size=0x00002000 [checksum BAD]",
      "chip>host  NAK",
  };
  std::string line;
  for (const char* e : expected) {
    ASSERT_TRUE(std::getline(lines, line)) << e;
    EXPECT_NE(line.find(e), std::string::npos) << line;
  }
  EXPECT_FALSE(std::getline(lines, line)) << line;
}

TEST(SimTrace, RepliesAreDecodedByTheirRequestsLayout) {
  struct Case {
    Bytes payload;
    const char* text;
  };
  // Payloads stand here without length and checksum. A reply's tag is its request's plus one, and
  // numbers come high byte first: 0x4B, 0x37 reads as crc 0x4B37. Misfits are shown too: 0x99 is
  // left over after the fields, a config of one byte is marked short, and the unknown tag 0xF0
  // falls back to a dump of its bytes.
  const Case cases[] = {
      {{0x2B, 0x30}, "CMD_GET_CHIP_ID reply chipId=0x30"},
      {{0x1F, 0, 0, 0, 0, 0x4B, 0x37}, "CMD_FLASH_CRC reply status=0x00000000 crc=0x4B37"},
      {{0x1D, 0, 0, 0, 0, '2', '.', '0', 0}, "CMD_GET_VERSION reply status=0x00000000 version=\"2.0\""},
      {{0x07, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x56, 0x78, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0},
       "CMD_IDENTIFY reply status=0x00000007 interleave=0x00000000 eraseSuspend=0x00000000 name=\"\" maker=\"\" "
       "deviceId=0x5678 makerId=0x1234 size=0x00000000 regions=0{} commandSet=0x00 flags=0x0000"},
      {{0x15, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0x20, 0x00, 0x99}, "(+1 extra bytes)"},
      {{0x2F, 0x20}, "CMD_GET_CONFIG reply config=0x0020 (short)"},
      {{0x24, 'S', 0, 0, 0, 0, 2, 0xAA, 0xBB, 0, 0, 0, 0}, "CMD_BOOT_UPLOAD marker=0x53 zero=0x00 length=0x00000002"},
      {{0xF0, 1, 2}, "unknown tag 0xF0 data=[2 bytes 01 02]"},
  };
  for (const Case& c : cases) {
    std::string text = ProtocolDecode::Describe(c.payload);
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
}

TEST_F(SimChip, TraceFileShowsTheBootUpload) {
  ChipSim::Options options;
  options.traceFile = scratch.File("boot.trace");
  Boot(options);
  Upload("sim_echo");
  Send({'a'});
  ASSERT_EQ(Receive(1), Bytes{'b'});
  ChipSim::Stop(chip.get());
  std::string text = ReadText(options.traceFile);
  char length[32];
  // The length field counts the program image alone, not the frame around it.
  snprintf(length, sizeof length, "length=0x%08X", unsigned(TestProgram("sim_echo").size()));
  EXPECT_NE(text.find(std::string("host>chip  frame CMD_BOOT_UPLOAD marker=0x53 zero=0x00 ") + length),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("boot ROM starts the upload"), std::string::npos) << text;
}

// Injected faults are marked in the trace where they happen.
TEST_F(SimChip, TraceMarksEveryInjectedFault) {
  // Faults count bytes from 1 in each direction, and the upload frame uses up the first ones
  // towards the chip: byte upload + 1 is the 'a' (0x61), while chip byte 1 is its answer 'b'
  // (0x62).
  const uint32_t upload = uint32_t(HostLine::Frame(HostLine::BootUpload(TestProgram("sim_echo"))).size());
  struct Case {
    const char* name;
    ChipSim::Faults faults;
    const char* mark;
  };
  auto faults = [](auto set) {
    ChipSim::Faults f;
    set(f);
    return f;
  };
  const Case cases[] = {
      {"drop to chip", faults([&](ChipSim::Faults& f) { f.dropToChip = upload + 1; }),
       "fault: host byte %u (0x61) dropped"},
      {"corrupt to chip", faults([&](ChipSim::Faults& f) { f.corruptToChip = upload + 1; }),
       "fault: host byte %u corrupted, 0x61 -> 0x9E"},
      {"drop from chip", faults([](ChipSim::Faults& f) { f.dropFromChip = 1; }), "fault: chip byte 1 (0x62) dropped"},
      {"corrupt from chip", faults([](ChipSim::Faults& f) { f.corruptFromChip = 1; }),
       "fault: chip byte 1 corrupted, 0x62 -> 0x9D"},
      {"silence", faults([](ChipSim::Faults& f) { f.silentAfter = 1; }),
       "fault: the chip falls silent after byte 1 sent"},
      {"power loss", faults([&](ChipSim::Faults& f) { f.powerLossAfter = upload + 1; }),
       "fault: power lost after byte %u received"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChipSim::Options options;
    options.traceFile = scratch.File("faults.trace");
    options.faults = c.faults;
    Boot(options);
    Upload("sim_echo");
    Send({'a', 'b'});
    // What comes back differs by fault, so it is ignored; the call gives the chip up to 300 ms to
    // answer before it is stopped.
    Receive(2, 300);
    ChipSim::Stop(chip.get());
    char mark[96];
    // Marks without %u leave the extra argument unused, which snprintf permits.
    snprintf(mark, sizeof mark, c.mark, upload + 1);
    std::string text = ReadText(options.traceFile);
    EXPECT_NE(text.find(mark), std::string::npos) << text;
    TearDown();
  }
}

// A chip reset in the middle of an exchange: the acknowledgement the chip
// owed is forgotten, so the next frame it sends decodes as a frame.
TEST(SimTrace, AResetForgetsOwedAcknowledgements) {
  TestSupport::ScratchDir dir("trace");
  std::string path = dir.File("reset.trace");
  ProtocolTrace::State t;
  std::string error;
  ASSERT_TRUE(ProtocolTrace::Open(t, path, &error)) << error;
  const Bytes request = {0x00, 0x09, 0x0C, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x20, 0x00, 0x4C};
  FeedAll(t, ProtocolTrace::HOST_TO_CHIP, request);
  ProtocolTrace::Reset(t);
  // No 0x06 precedes this reply. After the reset its leading 0x00 is read as a length byte; with
  // the acknowledgement still owed it would stand where 0x06 or 0x15 belongs. The name comes from
  // tag 0x29 alone, as no such request was fed.
  FeedAll(t, ProtocolTrace::CHIP_TO_HOST, {0x00, 0x01, 0x29, 0xD6});
  ProtocolTrace::Close(t);
  std::string text = ReadText(path);
  EXPECT_NE(text.find("chip>host  frame CMD_SETUP_CLOCK reply"), std::string::npos) << text;
  EXPECT_EQ(text.find("where an acknowledgement was due"), std::string::npos) << text;
}
