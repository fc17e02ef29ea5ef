// Compressed programming on the real agent: a stream the host planned
// programs the flash; a stream with a byte changed in one request ends in a
// failing reply, a short count of programmed bytes, or a flash whose CRC
// differs from the image's, never in a success; every request is answered.
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "image/compressed_image.h"
#include "image/image_source.h"
#include "link/flash_commands.h"
#include "link/target_connection.h"
#include "target/agent/compressed_program.h"
#include "target/agent/inflate.h"
#include "tests/agent/agent_fixture.h"

namespace {

using namespace AgentRig;

constexpr uint32_t IMAGE_BYTES = 48 * 1024;

Bytes MachineCode() {
  std::ifstream in(LIBGCC_PATH, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  b.resize(IMAGE_BYTES);
  return b;
}

// What zlib's decoder makes of a stream: its output, empty when it fails.
Bytes ZlibOutput(const Bytes& stream) {
  z_stream z = {};
  inflateInit2(&z, -int(COMPRESSED_WINDOW_BITS));
  Bytes out(IMAGE_BYTES + 4096);
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = uInt(stream.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  int r = inflate(&z, Z_FINISH);
  out.resize(r == Z_STREAM_END ? z.total_out : 0);
  inflateEnd(&z);
  return out;
}

struct Outcome {
  uint32_t result;  // first non-zero result of a request, else 0
  StreamState state;
};

// Identifies the part and sends the planned requests from stream.
Outcome Send(const Bytes& stream, const std::vector<uint32_t>& ends, uint32_t length) {
  char name[FLASH_TEXT_CAPACITY], maker[FLASH_TEXT_CAPACITY];
  FlashRegion regions[FLASH_REGION_CAPACITY];
  FlashInfo info = {name, maker, 0, 0, 0, regions, 0, 0, 0};
  uint32_t interleave = 0;
  Outcome o = {FlashIdentify(0, 0, &interleave, &info), {0, 0}};
  if (o.result == 0) o.result = FlashBeginCompressed(0, length, &o.state);
  uint32_t start = 0;
  for (uint32_t end : ends) {
    if (o.result != 0) break;
    o.result = FlashCompressedData(stream.data() + start, end - start, &o.state);
    start = end;
  }
  if (o.result == 0) o.result = FlashEndCompressed(&o.state);
  return o;
}

class Compressed : public AgentRig::Test {};

TEST_F(Compressed, PlannedStreamProgramsTheImage) {
  Begin(Part("AM29LV800BB"));
  Bytes image = MachineCode();
  CompressedImage::Plan plan;
  ASSERT_TRUE(CompressedImage::Build(image.data(), IMAGE_BYTES, &plan));
  Outcome o = Send(plan.stream, plan.requestEnds, IMAGE_BYTES);
  EXPECT_STATUS(o.result, FLASH_OK);
  EXPECT_EQ(o.state.programmed, IMAGE_BYTES);
  Bytes flash = ChipSim::FlashContent(Chip());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

// At the fastest line speed the agent inflates and programs while the next
// request arrives: it must take every byte before the UART's 16-byte FIFO
// fills, whatever the stream holds (stored blocks for random data, long
// runs for padding, dynamic blocks for machine code).
struct FastImage {
  const char* name;
  Bytes (*make)();
};

Bytes RandomImage() {
  Bytes b(IMAGE_BYTES);
  uint32_t x = 88172645u;
  for (uint8_t& v : b) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v = uint8_t(x);
  }
  return b;
}

Bytes PaddedImage() {
  Bytes b = RandomImage();
  std::fill(b.begin() + 4000, b.end(), 0xFF);
  return b;
}

const FastImage FAST_IMAGES[] = {{"MachineCode", MachineCode}, {"Random", RandomImage}, {"Padded", PaddedImage}};

class FastLine : public AgentRig::Test, public ::testing::WithParamInterface<FastImage> {};

TEST_P(FastLine, StreamKeepsUpWithTheReceiveFifo) {
  Begin(Part("AM29LV800BB"), 460800);
  Bytes image = GetParam().make();
  CompressedImage::Plan plan;
  ASSERT_TRUE(CompressedImage::Build(image.data(), IMAGE_BYTES, &plan));
  Outcome o = Send(plan.stream, plan.requestEnds, IMAGE_BYTES);
  EXPECT_STATUS(o.result, FLASH_OK);
  EXPECT_EQ(o.state.programmed, IMAGE_BYTES);
  EXPECT_EQ(ChipSim::UartOverruns(Chip()), 0u);
  Bytes flash = ChipSim::FlashContent(Chip());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

INSTANTIATE_TEST_SUITE_P(Images, FastLine, ::testing::ValuesIn(FAST_IMAGES),
                         [](const ::testing::TestParamInfo<FastImage>& info) { return std::string(info.param.name); });

// At the fastest speed each chip family's UART takes (a divisor of 4, or
// of 16 on the 0x23 family: 40 or 160 processor cycles a byte), with the
// host's window of stream frames in flight, the agent takes every byte
// before the receive FIFO fills and its work between two polls of the line
// stays within its stated bound.
struct TopSpeed {
  const char* name;
  uint8_t chipId;
  uint32_t speed;
  Bytes (*make)();
};

// clang-format off
const TopSpeed TOP_SPEEDS[] = {
    {"MachineCode30", 0x30, 12276750, MachineCode}, {"Random30", 0x30, 12276750, RandomImage},
    {"Padded30", 0x30, 12276750, PaddedImage},      {"MachineCode20", 0x20, 12276750, MachineCode},
    {"MachineCode22", 0x22, 12276750, MachineCode}, {"MachineCode35", 0x35, 12276750, MachineCode},
    {"MachineCode23", 0x23, 3069187, MachineCode},  {"Random23", 0x23, 3069187, RandomImage},
};
// clang-format on

class StreamAtTopSpeed : public AgentRig::Test, public ::testing::WithParamInterface<TopSpeed> {};

TEST_P(StreamAtTopSpeed, TakesEveryByteWithinThePollBound) {
  const TopSpeed& t = GetParam();
  ChipSim::Options options = Part("AM29LV800BB");
  options.chipId = t.chipId;
  Begin(options, t.speed);
  Bytes image = t.make();
  CompressedImage::Plan plan;
  ASSERT_TRUE(CompressedImage::Build(image.data(), IMAGE_BYTES, &plan));
  ASSERT_EQ(Identify(), 0u);
  StreamState state = {0, 0};
  ASSERT_STATUS(FlashBeginCompressed(0, IMAGE_BYTES, &state), FLASH_OK);
  ChipSim::ResetPollGap(Chip());
  StreamWindow window = {0};
  uint32_t start = 0, result = 0;
  for (uint32_t end : plan.requestEnds) {
    if ((result = FlashStreamData(plan.stream.data() + start, end - start, &window)) != 0) break;
    start = end;
  }
  if (result == 0) result = FlashEndStream(&window, &state);
  ChipSim::PollGap gap = ChipSim::MaxPollGap(Chip());
  EXPECT_STATUS(result, FLASH_OK);
  EXPECT_EQ(state.programmed, IMAGE_BYTES);
  EXPECT_EQ(ChipSim::UartOverruns(Chip()), 0u);
  EXPECT_LE(gap.instructions, STREAM_POLL_GAP_INSTRUCTIONS)
      << std::hex << "from 0x" << gap.startPc << " to 0x" << gap.endPc << std::dec << ", " << gap.ns << " ns";
  Bytes flash = ChipSim::FlashContent(Chip());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

INSTANTIATE_TEST_SUITE_P(Families, StreamAtTopSpeed, ::testing::ValuesIn(TOP_SPEEDS),
                         [](const ::testing::TestParamInfo<TopSpeed>& info) { return std::string(info.param.name); });

// A byte changed at a place in the stream (a fraction of its length; 0 the
// first block header), by an exclusive-or.
struct Corruption {
  const char* name;
  double at;
  uint8_t flip;
};

// clang-format off
const Corruption CORRUPTIONS[] = {
    {"BlockHeader", 0.0, 0x06},  {"CodeLengths", 0.002, 0x10}, {"EarlyData", 0.1, 0x01},
    {"Middle", 0.5, 0x80},       {"LateData", 0.9, 0x24},     {"LastByte", 1.0, 0xFF},
};
// clang-format on

class CorruptStream : public AgentRig::Test, public ::testing::WithParamInterface<Corruption> {};

TEST_P(CorruptStream, EndsInAFailureNeverASuccess) {
  const Corruption& c = GetParam();
  Begin(Part("AM29LV800BB"));
  Bytes image = MachineCode();
  CompressedImage::Plan plan;
  ASSERT_TRUE(CompressedImage::Build(image.data(), IMAGE_BYTES, &plan));
  Bytes stream = plan.stream;
  size_t at = std::min(stream.size() - 1, size_t(c.at * double(stream.size())));
  stream[at] ^= c.flip;
  ASSERT_NE(ZlibOutput(stream), image) << "the changed stream still decodes to the image";

  Outcome o = Send(stream, plan.requestEnds, IMAGE_BYTES);
  ASSERT_NE(o.result, ERR_LINK) << "a request went unanswered";
  if (o.result != 0) return;  // refused by the agent: the update fails at (B)
  ASSERT_EQ(o.state.programmed, IMAGE_BYTES) << "the closing reply passed a stream that stopped short";
  uint16_t crc = 0;
  ASSERT_EQ(FlashChecksum(0, IMAGE_BYTES, 0xFFFF, &crc), 0u);
  EXPECT_NE(crc, Crc16::Update(image.data(), IMAGE_BYTES, 0xFFFF)) << "a changed stream passed for the image";
}

INSTANTIATE_TEST_SUITE_P(Bytes, CorruptStream, ::testing::ValuesIn(CORRUPTIONS),
                         [](const ::testing::TestParamInfo<Corruption>& info) { return std::string(info.param.name); });

// The stream's request rules: data with no open stream, a stream beyond
// the flash, a count the frame does not carry; a failure answered with the
// next request and kept until the stream is closed; a stream closed short.
TEST_F(Compressed, RequestsOutsideAStreamAreRefused) {
  Begin(Part("AM29LV800BB"));
  ASSERT_EQ(Identify(), 0u);
  StreamState state = {0, 0};
  const uint8_t bytes[4] = {0x03, 0x00, 0xFF, 0xFF};  // a fixed-code block, then junk
  EXPECT_STATUS(FlashCompressedData(bytes, 2, &state), FLASH_ERR_NO_STREAM);
  EXPECT_STATUS(FlashBeginCompressed(0x100000, 1, &state), FLASH_ERR_RANGE);
  EXPECT_STATUS(FlashCompressedData(bytes, 2, &state), FLASH_ERR_NO_STREAM);

  Bytes shortFrame = Payload(CMD_COMPRESSED_DATA, {8});
  ASSERT_EQ(FlashBeginCompressed(0, 0, &state), 0u);
  EXPECT_STATUS(StatusOf(shortFrame), FLASH_ERR_RANGE);
  EXPECT_STATUS(FlashCompressedData(bytes, 4, &state), FLASH_OK);  // its work is answered next
  EXPECT_STATUS(FlashCompressedData(bytes, 2, &state), FLASH_ERR_STREAM_CORRUPT);
  EXPECT_EQ(state.fault, uint32_t(INFLATE_ERR_TRAILING_INPUT));
  EXPECT_STATUS(FlashEndCompressed(&state), FLASH_ERR_STREAM_CORRUPT);
  EXPECT_STATUS(FlashEndCompressed(&state), FLASH_ERR_NO_STREAM);

  ASSERT_EQ(FlashBeginCompressed(0, 16, &state), 0u);
  EXPECT_STATUS(FlashCompressedData(bytes, 1, &state), FLASH_OK);
  EXPECT_STATUS(FlashEndCompressed(&state), FLASH_ERR_STREAM_LENGTH);
}

}  // namespace
