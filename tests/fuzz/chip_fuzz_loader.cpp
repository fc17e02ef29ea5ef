// The loader under the fuzzer: what it must answer to each request, its
// steps with the host following its line speed, the chip's start through
// the boot ROM, and the connection brought up to the agent as the
// application opens it.
#include <algorithm>

#include "link/carried_images.h"
#include "link/clock_setup.h"
#include "link/line_speed.h"
#include "sim/harness/host_line.h"
#include "sim/sim_line.h"
#include "tests/fuzz/chip_fuzz_session.h"

namespace ChipFuzz {

// clang-format off
const LoaderCommand LOADER_COMMANDS[] = {
    {CMD_SET_SPEED, 7},      {CMD_WRITE_BLOCK, 5}, {CMD_RUN, 5},
    {CMD_SET_CLOCK_SHIFT, 2}, {CMD_SETUP_CLOCK, 12}, {CMD_GET_CHIP_ID, 1},
    {CMD_GET_VARIANT, 1},    {CMD_GET_CONFIG, 1},  {CMD_GET_CLOCK_CODE, 1},
};
// clang-format on
const size_t LOADER_COMMAND_COUNT = sizeof LOADER_COMMANDS / sizeof LOADER_COMMANDS[0];

namespace {

// The agent's receive buffer, as it sizes it (payload and checksum
// byte, rounded up to a word).
constexpr uint32_t AGENT_REQUEST_CAPACITY = (FLASH_DATA_FIELD + FLASH_DATA_MAX + 1 + 3) & ~3u;

constexpr uint8_t CMD_BOOT_REPLY = 0x25;
constexpr uint8_t CMD_RUN_REPLY = 0x05;
constexpr uint32_t AGENT_SPEED = 115200;
const uint8_t FAMILIES[] = {0x20, 0x22, 0x23, 0x30, 0x35};  // 0x35 last

bool LoaderServes(const Receiver& r) {
  for (const LoaderCommand& c : LOADER_COMMANDS)
    if (c.tag == r.buffer[0]) return r.length >= c.length && c.tag != CMD_RUN;
  return false;
}

uint8_t ExpectedChipId() {
  return S.family == 0x30 || S.family == 0x23 ? S.family : 0;
}

bool CheckLoaderReply(const Expect& e, const Bytes& reply) {
  const uint8_t* q = e.request.data();
  switch (q[0]) {
    case CMD_GET_CHIP_ID:
      return ReplyIs(reply, {CMD_GET_CHIP_ID + 1, ExpectedChipId()});
    case CMD_GET_VARIANT: {
      uint8_t v = S.family != 0x30   ? 2
                  : S.chipConfig < 0 ? (reply.size() == 2 && reply[1] < 2 ? reply[1] : 0xFF)
                                     : uint8_t((S.chipConfig >> 6) & 1);
      return ReplyIs(reply, {CMD_GET_VARIANT + 1, v});
    }
    case CMD_GET_CONFIG:
    case CMD_GET_CLOCK_CODE: {
      if (reply.size() != 3) return ReplyIs(reply, {uint8_t(q[0] + 1), 0, 0});
      int& seen = q[0] == CMD_GET_CONFIG ? S.chipConfig : S.clockCode;
      if (seen < 0) seen = U16(&reply[1]);
      return ReplyIs(reply, {uint8_t(q[0] + 1), uint8_t(seen >> 8), uint8_t(seen)});
    }
    case CMD_WRITE_BLOCK: {
      uint32_t address = U32(q + 1), n = e.length - 5;
      Bytes memory(n);
      if (n && !ChipSim::ReadMemory(S.chip.get(), address, memory.data(), n)) return Fail("block address unreadable");
      if (!std::equal(memory.begin(), memory.end(), q + 5)) return Fail("the block did not land in memory");
      return ReplyIs(reply, {CMD_WRITE_BLOCK + 1});
    }
    default:
      return ReplyIs(reply, {uint8_t(q[0] + 1)});
  }
}

const uint32_t HOST_SPEEDS[] = {9600, 19200, 38400, 57600, 115200, 230400};

// After a speed or clock change the host follows the chip's UART if it
// can; a rate no host speed matches takes the line out of reach, by
// design: the chip is retired.
bool FollowUart() {
  uint32_t baud = ChipSim::UartBaud(S.chip.get());
  if (SimLine::RatesMatch(baud, S.hostBaud)) return true;
  for (uint32_t speed : HOST_SPEEDS) {
    if (!SimLine::RatesMatch(baud, speed)) continue;
    S.hostBaud = speed;
    return HostLine::SetSpeed(speed) || Fail("cannot switch the host's line speed");
  }
  S.ended = true;
  return true;
}

// A frame that the loader must never act on here: it would jump or write
// over the loader, which the loader does not refuse by design.
bool LoaderHarmful(const Receiver& r) {
  if (r.length < 5) return false;
  if (r.buffer[0] == CMD_RUN) return true;
  return r.buffer[0] == CMD_WRITE_BLOCK && uint64_t(U32(r.buffer + 1)) + (r.length - 5) > AGENT_AREA_END;
}

// The connection as the application opens it: clock stage, speed switch,
// the agent's upload and its start. A chip the host's own earlier requests
// made unreachable is retired on the way (S.ended).
bool Brought(const Bytes& payload) {
  return LoaderStep(HostLine::Frame(payload)) && !S.ended;
}

}  // namespace

bool StandardClockMessage(Bytes* request) {
  uint8_t variant = S.family == 0x30 ? uint8_t((S.chipConfig >> 6) & 1) : 2;
  uint32_t hz = DetectReferenceClock(variant, uint16_t(S.chipConfig), uint16_t(S.clockCode));
  uint8_t message[SYNTH_MESSAGE_SIZE], count = 0;
  if (!hz || !SynthesizerMessage(variant, hz, message, &count)) return false;
  *request = {CMD_SETUP_CLOCK};
  PutU16(request, SETUP_UART_DIVISOR);
  request->push_back(count);
  request->insert(request->end(), message, message + SYNTH_MESSAGE_SIZE);
  return true;
}

// One loader step: bytes sent, answers judged; the reply is answered at
// once (with ACK unless ackByte says otherwise) so that a speed change
// applies before the next step.
bool LoaderStep(Bytes bytes, uint8_t ackByte) {
  Requests++;
  Receiver before = S.rx;
  std::vector<Expect> expects = Predict(&bytes, LoaderServes);
  Note(bytes);
  // A frame completed by filler or a stray byte may be a jump or a write
  // over the loader: not sent, the chip is simply retired.
  Receiver probe = before;
  for (uint8_t b : bytes) {
    if (Feed(probe, b) == EVENT_GOOD && LoaderHarmful(probe)) {
      S.ended = true;
      return true;
    }
  }
  Bytes answer;
  if (!Transfer(bytes, &answer, S.rx.stopped || S.clockTampered)) return false;
  // A clock set-up the host cannot follow garbles its own reply; a
  // processor clock the host slowed may leave the loader past the reply
  // limit.
  if (!SimLine::RatesMatch(ChipSim::UartBaud(S.chip.get()), S.hostBaud) || !S.quiet) {
    S.ended = true;
    return true;
  }
  if (!Judge(expects, answer, CheckLoaderReply)) return false;
  if (S.rx.answerDue) {
    S.rx.answerDue = false;
    if (!Transfer({ackByte}, &answer)) return false;
    if (!answer.empty()) return Fail("unasked bytes after the answer: " + Hex(answer.data(), answer.size()));
  }
  if (S.rx.stopped) S.ended = true;
  return S.ended || FollowUart();
}

bool StartChip() {
  EndChip();
  // The 0x35 family decodes no 32-bit chip-select bus.
  uint8_t family = S.config.anyFamily ? FAMILIES[Below(sizeof FAMILIES - (S.config.busWidth == 32))] : 0x30;
  Config config = S.config;
  S = Session();
  S.config = config;
  S.family = family;
  S.rx.capacity = LOADER_REQUEST_CAPACITY;
  ChipSim::Options o;
  o.chipId = family;
  o.part = config.part;
  o.busWidth = config.busWidth;
  std::string error;
  S.chip = ChipSim::Create(o, &error);
  if (!S.chip) return Fail("cannot build the chip: " + error);
  ChipSim::Start(S.chip.get());
  Chips++;
  if (!HostLine::Open(ChipSim::HostPath(S.chip.get()), BOOT_SPEED)) return Fail("cannot open the chip's line");
  Bytes image(StageOneLoader.bytes, StageOneLoader.bytes + CarriedImageLength(StageOneLoader));
  Bytes answer;
  if (!Transfer(HostLine::Frame(HostLine::BootUpload(image)), &answer)) return false;
  uint8_t sum = 0;
  for (uint8_t b : image) sum = uint8_t(sum + b);
  Bytes want = {ACK};
  Bytes announce = HostLine::Frame({CMD_BOOT_REPLY, uint8_t(-sum)});
  want.insert(want.end(), announce.begin(), announce.end());
  if (answer != want) return Fail("the loader's announcement " + Hex(answer.data(), answer.size()));
  if (!Transfer({ACK}, &answer)) return false;
  return answer.empty() || Fail("unasked bytes after the announcement");
}

bool BringUpAgent() {
  if (!Brought({CMD_GET_CHIP_ID})) return !S.ended || FirstFinding.empty();
  if (S.family != 0x23 && !S.clockDone) {
    Bytes clock;
    if (S.chipConfig < 0 && !Brought({CMD_GET_CONFIG})) return FirstFinding.empty();
    if (S.clockCode < 0 && !Brought({CMD_GET_CLOCK_CODE})) return FirstFinding.empty();
    if (!StandardClockMessage(&clock)) return Fail("no clock message for the chip's straps");
    if (!Brought(clock)) return FirstFinding.empty();
  }
  if ((S.family == 0x23 || S.clockTampered) && !Brought({CMD_SET_CLOCK_SHIFT, 0})) return FirstFinding.empty();
  Bytes speed = Words(CMD_SET_SPEED, {AGENT_SPEED});
  PutU16(&speed, uint16_t(SpeedDivisor(AGENT_SPEED, S.family)));
  if (!Brought(speed)) return FirstFinding.empty();
  if (S.hostBaud != AGENT_SPEED) return Fail("the loader's speed switch lost the line");
  uint32_t length = CarriedImageLength(FlashAgent);
  for (uint32_t at = 0; at < length; at += AGENT_BLOCK_MAX) {
    Bytes block = Words(CMD_WRITE_BLOCK, {at});
    block.insert(block.end(), FlashAgent.bytes + at, FlashAgent.bytes + std::min(length, at + AGENT_BLOCK_MAX));
    if (!Brought(block)) return FirstFinding.empty();
  }
  Bytes answer, run = HostLine::Frame(Words(CMD_RUN, {0}));
  Note(run);
  if (!Transfer(run, &answer)) return false;
  Bytes want = {ACK};
  Bytes announce = HostLine::Frame({CMD_RUN_REPLY});
  want.insert(want.end(), announce.begin(), announce.end());
  S.agent = true;
  if (answer != want) return Fail("the agent's announcement " + Hex(answer.data(), answer.size()));
  S.rx = Receiver();
  S.rx.capacity = AGENT_REQUEST_CAPACITY;
  S.rx.answerDue = true;
  return true;
}

}  // namespace ChipFuzz
