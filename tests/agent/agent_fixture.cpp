#include "tests/agent/agent_fixture.h"

#include "link/packet_link.h"
#include "link/serial_port.h"
#include "link/target_connection.h"
#include "platform/platform.h"
#include "tests/support/emulated_chip.h"
#include "tests/support/line_time_scale.h"

namespace AgentRig {
namespace {
TestSupport::EmulatedChip TheChip;
Bytes LastFrame;
}  // namespace

ChipSim::Options Part(const std::string& part, int busWidth) {
  ChipSim::Options o;
  o.part = part;
  o.busWidth = busWidth;
  return o;
}

bool Start(const ChipSim::Options& options, std::string* error, uint32_t baud) {
  Platform::SetTimeScale(TIME_SCALE);
  Platform::SetLineTimeScale(TestSupport::EmulatedLineTimeScale());
  if (!TheChip.Create(options)) {
    *error = "the chip cannot be built from its options";
    return false;
  }
  uint32_t result = TargetConnection::Open(TheChip.Port().c_str(), baud);
  if (result != 0) {
    *error = std::string("open failed: ") + LinkResultName(result);
    return false;
  }
  Platform::SetTimeScale(1.0);
  return true;
}

std::string Finish() {
  if (TargetConnection::Current.openFlag) TargetConnection::Close();
  if (!TheChip) return "";
  ChipSim::GuardReport g = TheChip.Finish().guard;
  return g.hit ? ChipSim::FormatGuard(g) : "";
}

ChipSim::Chip* Chip() {
  return TheChip.get();
}

bool Request(const Bytes& payload, Bytes* reply) {
  reply->clear();
  LastFrame.clear();
  std::copy(payload.begin(), payload.end(), PacketBuffer);
  if (!SendFrame(PacketBuffer, uint32_t(payload.size()))) return false;
  uint32_t n = 0;
  if (!ReceiveFrame(PacketBuffer, &n)) return false;
  reply->assign(PacketBuffer, PacketBuffer + n);
  LastFrame = {uint8_t(n >> 8), uint8_t(n)};
  LastFrame.insert(LastFrame.end(), PacketBuffer, PacketBuffer + n + 1);
  return true;
}

Bytes LastReplyFrame() {
  return LastFrame;
}

Bytes Raw(const Bytes& bytes, uint32_t count) {
  uint32_t put = 0, got = 0;
  SerialPort::Write(bytes.data(), uint32_t(bytes.size()), &put);
  Bytes answer(count);
  if (count) SerialPort::Read(answer.data(), count, &got);
  answer.resize(got);
  return answer;
}

void PutU16(Bytes* b, uint16_t v) {
  b->push_back(uint8_t(v >> 8));
  b->push_back(uint8_t(v));
}

void PutU32(Bytes* b, uint32_t v) {
  PutU16(b, uint16_t(v >> 16));
  PutU16(b, uint16_t(v));
}

void PutText(Bytes* b, const std::string& text) {
  b->insert(b->end(), text.begin(), text.end());
  b->push_back(0);
}

Bytes Payload(uint8_t tag, const std::vector<uint32_t>& words) {
  Bytes b{tag};
  for (uint32_t w : words) PutU32(&b, w);
  return b;
}

uint32_t GetU32(const Bytes& b, size_t at) {
  return uint32_t(GetU16(b, at)) << 16 | GetU16(b, at + 2);
}

uint16_t GetU16(const Bytes& b, size_t at) {
  if (at + 2 > b.size()) return 0xFFFF;
  return uint16_t(b[at] << 8 | b[at + 1]);
}

uint32_t Status(const Bytes& reply) {
  return reply.size() >= 5 ? GetU32(reply, 1) : ~0u;
}

uint32_t StatusOf(const Bytes& payload) {
  Bytes reply;
  if (!Request(payload, &reply)) return ~0u;
  return Status(reply);
}

uint32_t Identify(uint32_t chipSelect, uint32_t offset, uint32_t keepOpen, uint32_t suspend) {
  return StatusOf(Payload(0x06, {chipSelect, offset, keepOpen, suspend}));
}

uint32_t Release() {
  return StatusOf(Payload(0x0E));
}

void Test::TearDown() {
  EXPECT_EQ(Finish(), "");
}

void Test::Begin(const ChipSim::Options& options, uint32_t baud) {
  std::string error;
  ASSERT_TRUE(Start(options, &error, baud)) << error;
}

}  // namespace AgentRig
