#include "tests/fuzz/chip_fuzz.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image/image_source.h"
#include "link/carried_images.h"
#include "link/clock_setup.h"
#include "link/flash_commands.h"
#include "link/packet_link.h"
#include "link/target_connection.h"
#include "link/target_upload.h"
#include "protocol/protocol.h"
#include "protocol/protocol_decode.h"
#include "sim/chip_sim.h"
#include "sim/flash/nor_flash.h"
#include "sim/harness/host_line.h"
#include "sim/protocol_trace.h"
#include "sim/sim_line.h"
#include "target/agent/inflate.h"

namespace ChipFuzz {
namespace {

// Receive buffers of the two programs, as they size them (payload and
// checksum byte; the agent's rounded up to a word): a frame announcing
// more is read to its end and refused with NAK.
constexpr uint32_t LOADER_REQUEST_CAPACITY = WRITE_BLOCK_FIELD + AGENT_BLOCK_MAX + 1;
constexpr uint32_t AGENT_REQUEST_CAPACITY = (FLASH_DATA_FIELD + FLASH_DATA_MAX + 1 + 3) & ~3u;
constexpr uint32_t AGENT_AREA_END = 0x7400;   // loader memory starts here
constexpr uint32_t WINDOW_SIZE = 0x01000000;  // one chip select's window
constexpr uint32_t PART_OFFSET_STEP = 0x20000;
constexpr uint8_t CMD_BOOT_REPLY = 0x25;
constexpr uint8_t CMD_RUN_REPLY = 0x05;
constexpr uint32_t BOOT_SPEED = 38400;
constexpr uint32_t AGENT_SPEED = 115200;
constexpr uint64_t REPLY_LIMIT_NS = 3000000000ull;  // the host's reply limit, with margin
constexpr uint32_t QUERY_EVERY = 8;
constexpr size_t HISTORY = 12;
const uint8_t FAMILIES[] = {0x20, 0x22, 0x23, 0x30, 0x35};  // 0x35 last

// ---- choices ------------------------------------------------------------

struct InputState {
  const uint8_t* data = nullptr;
  size_t size = 0, at = 0;
  bool fromData = false;
  uint64_t rng = 0;
};
InputState In;

uint32_t TakeBytes(int count) {
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) v = v << 8 | (In.at < In.size ? In.data[In.at++] : 0);
  return v;
}

// splitmix64
uint32_t NextRandom() {
  uint64_t z = (In.rng += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return uint32_t((z ^ (z >> 31)) >> 16);
}

// A choice below n (n > 0); from fuzzer input it takes as few bytes as n needs.
uint32_t Below(uint32_t n) {
  if (n <= 1) return 0;
  if (!In.fromData) return NextRandom() % n;
  return TakeBytes(n <= 0x100 ? 1 : n <= 0x10000 ? 2 : 4) % n;
}

uint32_t AnyWord() {
  return In.fromData ? TakeBytes(4) : NextRandom() ^ (NextRandom() << 16);
}
bool OneIn(uint32_t n) {
  return Below(n) == 0;
}

template <size_t N>
uint32_t Pick(const uint32_t (&values)[N]) {
  return values[Below(N)];
}

// ---- the chip and the line ----------------------------------------------

struct Receiver {
  uint32_t capacity = 0;
  uint8_t buffer[LOADER_REQUEST_CAPACITY] = {};
  int header = 0;  // length bytes seen of the frame in progress
  uint32_t length = 0, got = 0;
  uint8_t sum = 0;
  bool answerDue = false;  // the next byte answers the program's reply
  bool stopped = false;    // the loader halted after its NAK
};

enum Event { EVENT_NONE, EVENT_GOOD, EVENT_BAD };

// The program's frame receiver, byte by byte.
Event Feed(Receiver& r, uint8_t b) {
  if (r.stopped) return EVENT_NONE;
  if (r.answerDue) {
    r.answerDue = false;
    return EVENT_NONE;
  }
  r.sum = uint8_t(r.sum + b);
  if (r.header < 2) {
    r.length = r.header == 0 ? uint32_t(b) << 8 : r.length | b;
    r.header++;
    r.got = 0;
    return EVENT_NONE;
  }
  bool fits = r.length + 1 <= r.capacity;
  if (fits) r.buffer[r.got] = b;
  if (++r.got < r.length + 1) return EVENT_NONE;
  bool good = fits && r.sum == 0;
  r.header = 0;
  r.sum = 0;
  return good ? EVENT_GOOD : EVENT_BAD;
}

// What the program must send for the bytes of one step.
struct Expect {
  enum Kind { ACK, NAK, REPLY } kind;
  Bytes request;    // REPLY: the receive buffer as the program decodes it
  uint32_t length;  // REPLY: the frame's payload length
};

// What the agent serves, as far as the replies tell.
struct AgentModel {
  bool identified = false;
  bool streamOpen = false;     // a compressed stream may take data
  uint32_t streamFailure = 0;  // the stream's kept failure, answered to every later request
  bool streamWorking = false;  // the agent may still be programming a data request's bytes
  bool blocksMatch = false;    // the agent's sectors are the chip's blocks
  uint32_t interleave = 1;
  uint32_t partOffset = 0;
  uint32_t flashSize = 0;
  std::vector<NorFlash::Region> regions;  // bus-wide sector sizes
  uint32_t sectorCount = 0;
};

struct Session {
  Config config;
  ChipSim::ChipPtr chip;
  uint8_t family = 0x30;
  uint32_t hostBaud = BOOT_SPEED;
  uint64_t written = 0, read = 0;
  Receiver rx;
  bool agent = false;  // the agent runs (else the loader)
  bool clockDone = false;
  bool clockTampered = false;           // the host set a clock shift or synthesizer message of its own
  bool ended = false;                   // the chip can serve no more: start a new one
  bool quiet = true;                    // the chip went quiet after the last bytes
  int chipConfig = -1, clockCode = -1;  // the loader's answers, once seen
  AgentModel model;
  std::vector<std::string> history;
};

Session S;
std::string FirstFinding;
uint64_t Requests = 0, Chips = 0;

std::string Hex(const uint8_t* bytes, size_t n, size_t limit = 48) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < n && i < limit; ++i) {
    snprintf(buf, sizeof buf, "%02X ", bytes[i]);
    out += buf;
  }
  if (n > limit) out += "... (" + std::to_string(n) + " bytes)";
  return out;
}

bool Fail(const std::string& what) {
  if (!FirstFinding.empty()) return false;
  char head[160];
  snprintf(head, sizeof head,
           "%s, part %s on a %d-bit bus, chip family 0x%02X, request %llu: ", S.agent ? "agent" : "loader",
           S.config.part.c_str(), S.config.busWidth, S.family, (unsigned long long)Requests);
  FirstFinding = head + what + "\n  last steps (bytes sent):";
  for (const std::string& h : S.history) FirstFinding += "\n    " + h;
  return false;
}

void Note(const Bytes& sent) {
  S.history.push_back(Hex(sent.data(), sent.size()));
  if (S.history.size() > HISTORY) S.history.erase(S.history.begin());
}

void EndChip() {
  HostLine::Close();
  S.chip.reset();
}

uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
uint16_t U16(const uint8_t* p) {
  return uint16_t(p[0] << 8 | p[1]);
}

void PutU32(Bytes* b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back(uint8_t(v >> s));
}
void PutU16(Bytes* b, uint16_t v) {
  b->push_back(uint8_t(v >> 8));
  b->push_back(uint8_t(v));
}

Bytes Words(uint8_t tag, std::initializer_list<uint32_t> words = {}) {
  Bytes b{tag};
  for (uint32_t w : words) PutU32(&b, w);
  return b;
}

// Writes bytes, waits until the chip has taken them and gone quiet, and
// gives what it sent meanwhile. False (a finding unless silenceAllowed)
// when it stopped on a guard or stayed busy past the reply limit.
bool Transfer(const Bytes& bytes, Bytes* answer, bool silenceAllowed = false) {
  answer->clear();
  if (!HostLine::Write(bytes)) return Fail("the line to the chip failed");
  S.written += bytes.size();
  uint64_t lineNs = uint64_t(bytes.size()) * 10 * 1000000000ull / S.hostBaud;
  ChipSim::LineState line = ChipSim::WaitQuiet(S.chip.get(), S.written, lineNs + REPLY_LIMIT_NS);
  S.quiet = line.quiet;
  ChipSim::GuardReport g = ChipSim::Guard(S.chip.get());
  if (g.hit) return Fail(ChipSim::FormatGuard(g));
  if (!line.quiet && !silenceAllowed) return Fail("the chip is still busy after the host's reply limit");
  *answer = HostLine::Read(size_t(line.bytesToHost - S.read), 2000);
  S.read += answer->size();
  if (S.read != line.bytesToHost) return Fail("bytes the chip sent did not reach the host");
  return true;
}

// Feeds the step's bytes through the model receiver; completes a frame
// left open with zero bytes so that each step ends between frames.
std::vector<Expect> Predict(Bytes* bytes, bool (*served)(const Receiver&)) {
  std::vector<Expect> out;
  size_t i = 0;
  for (;;) {
    if (i == bytes->size()) {
      if (S.rx.header == 0 || S.rx.stopped) break;
      bytes->push_back(0);
    }
    Event e = Feed(S.rx, (*bytes)[i++]);
    if (e == EVENT_BAD) {
      out.push_back({Expect::NAK, {}, 0});
      if (!S.agent) S.rx.stopped = true;
    }
    if (e != EVENT_GOOD) continue;
    out.push_back({Expect::ACK, {}, 0});
    if (!served(S.rx)) continue;
    out.push_back({Expect::REPLY, Bytes(S.rx.buffer, S.rx.buffer + S.rx.capacity), S.rx.length});
    S.rx.answerDue = true;
    // After its last reply a program takes one answer byte and is gone.
    if (S.agent && S.rx.buffer[0] == CMD_END_CONNECTION) {
      bytes->resize(i);
      break;
    }
  }
  return out;
}

// Takes one reply frame from the front of answer: its payload.
bool TakeReply(const Bytes& answer, size_t* at, Bytes* payload) {
  if (answer.size() < *at + 2) return Fail("silent where a reply was due");
  uint32_t n = U16(&answer[*at]);
  if (n > REPLY_MAX) return Fail("a reply longer than the host's buffer: " + std::to_string(n));
  if (answer.size() < *at + n + 3) return Fail("a reply cut short: " + Hex(&answer[*at], answer.size() - *at));
  if (FrameChecksum(&answer[*at], n + 3) != 0) return Fail("a reply with a bad checksum");
  payload->assign(answer.begin() + long(*at) + 2, answer.begin() + long(*at) + 2 + n);
  *at += n + 3;
  return true;
}

typedef bool (*ReplyCheck)(const Expect&, const Bytes&);

// Checks the program's answer against the expectations in order.
bool Judge(const std::vector<Expect>& expects, const Bytes& answer, ReplyCheck check) {
  size_t at = 0;
  for (const Expect& e : expects) {
    if (e.kind != Expect::REPLY) {
      uint8_t want = e.kind == Expect::ACK ? ACK : NAK;
      if (at >= answer.size()) return Fail(std::string("silent where ") + (want == ACK ? "ACK" : "NAK") + " was due");
      if (answer[at] != want) {
        char buf[96];
        snprintf(buf, sizeof buf, "answered 0x%02X where 0x%02X was due", answer[at], want);
        return Fail(buf);
      }
      at++;
      continue;
    }
    Bytes reply;
    if (!TakeReply(answer, &at, &reply)) return false;
    if (reply.empty() || reply[0] != uint8_t(e.request[0] + 1))
      return Fail("reply " + Hex(reply.data(), reply.size()) + " to tag " + std::to_string(e.request[0]));
    if (!check(e, reply)) return false;
    if (S.ended) return true;
  }
  if (at != answer.size()) return Fail("unasked bytes: " + Hex(&answer[at], answer.size() - at));
  return true;
}

bool ReplyIs(const Bytes& reply, const Bytes& want) {
  if (reply == want) return true;
  return Fail("reply " + Hex(reply.data(), reply.size()) + ", expected " + Hex(want.data(), want.size()));
}

// ---- the loader ---------------------------------------------------------

struct LoaderCommand {
  uint8_t tag;
  uint8_t length;  // shorter requests are ignored
};
// clang-format off
const LoaderCommand LOADER_COMMANDS[] = {
    {CMD_SET_SPEED, 7},      {CMD_WRITE_BLOCK, 5}, {CMD_RUN, 5},
    {CMD_SET_CLOCK_SHIFT, 2}, {CMD_SETUP_CLOCK, 12}, {CMD_GET_CHIP_ID, 1},
    {CMD_GET_VARIANT, 1},    {CMD_GET_CONFIG, 1},  {CMD_GET_CLOCK_CODE, 1},
};
// clang-format on

bool LoaderServes(const Receiver& r) {
  for (const LoaderCommand& c : LOADER_COMMANDS)
    if (c.tag == r.buffer[0]) return r.length >= c.length && c.tag != CMD_RUN;
  return false;
}

uint8_t ExpectedChipId() {
  return S.family == 0x30 || S.family == 0x23 ? S.family : 0;
}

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

// One loader step: bytes sent, answers judged; the reply is answered at
// once (with ACK unless ackByte says otherwise) so that a speed change
// applies before the next step.
bool LoaderStep(Bytes bytes, uint8_t ackByte = ACK) {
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

// A loader request drawn from the input: commands with fields at and past
// their limits, unknown tags, oversized frames, bad checksums, stray bytes.
Bytes LoaderRequest() {
  Bytes p;
  switch (Below(10)) {
    case 0:
      p = {uint8_t(Pick({CMD_GET_CHIP_ID, CMD_GET_VARIANT, CMD_GET_CONFIG, CMD_GET_CLOCK_CODE}))};
      break;
    case 1: {
      uint32_t n = Pick({0u, 1u, 2u, 255u, 1024u, AGENT_BLOCK_MAX - 1, AGENT_BLOCK_MAX, Below(AGENT_BLOCK_MAX)});
      uint32_t address = Below(AGENT_AREA_END - std::min(n, AGENT_AREA_END) + 1);
      p = Words(CMD_WRITE_BLOCK, {address});
      for (uint32_t i = 0; i < n; ++i) p.push_back(uint8_t(AnyWord()));
      break;
    }
    case 2:
      p = {CMD_SET_CLOCK_SHIFT, uint8_t(Pick({0u, 1u, 2u, 7u, 8u, 0xFFu, Below(256)}))};
      break;
    case 3:
      if (!StandardClockMessage(&p) || OneIn(4)) {
        p = {CMD_SETUP_CLOCK};
        PutU16(&p, uint16_t(Pick({0u, 1u, SETUP_UART_DIVISOR, 0xFFFFu, AnyWord()})));
        p.push_back(uint8_t(Pick({0u, 1u, 7u, 8u, 9u, 255u})));
        for (int i = 0; i < 8; ++i) p.push_back(uint8_t(AnyWord()));
      }
      break;
    case 4:
      p = Words(CMD_SET_SPEED, {AnyWord()}), PutU16(&p, uint16_t(Pick({0u, 1u, 426u, 1280u, AnyWord()})));
      break;
    case 5: {
      uint8_t tag = uint8_t(Below(256));
      if (tag == CMD_RUN) tag = 0xFF;
      p = {tag};
      uint32_t n = Pick({0u, 1u, 4u, 11u, 12u, 1284u, 1285u, 1286u, 1300u, Below(64)});
      for (uint32_t i = 0; i < n; ++i) p.push_back(uint8_t(AnyWord()));
      break;
    }
    default: {
      // A known command cut short or carrying extra bytes.
      const LoaderCommand& c = LOADER_COMMANDS[Below(sizeof LOADER_COMMANDS / sizeof LOADER_COMMANDS[0])];
      if (c.tag == CMD_RUN) return LoaderRequest();
      p = {c.tag};
      uint32_t n = Below(c.length + 3);
      for (uint32_t i = 1; i < n; ++i) p.push_back(uint8_t(AnyWord()));
      if (c.tag == CMD_WRITE_BLOCK && p.size() >= 5) p[1] = p[2] = 0;
      break;
    }
  }
  if (p.size() > 5 && p[0] == CMD_WRITE_BLOCK) {
    uint32_t end = U32(&p[1]) + uint32_t(p.size() - 5);
    if (end > AGENT_AREA_END) p[1] = p[2] = p[3] = 0, p[4] = 0;
  }
  return p;
}

// Frames a payload, now and then with a wrong checksum, a stray byte in
// front or a length that lies.
Bytes Wrap(const Bytes& payload) {
  Bytes bytes = HostLine::Frame(payload);
  switch (Below(48)) {
    case 0:
      bytes.back() = uint8_t(bytes.back() + 1 + Below(255));
      break;
    case 1:
      bytes.insert(bytes.begin(), uint8_t(AnyWord()));
      break;
    case 2:
      bytes[0] ^= uint8_t(1u << Below(8));
      break;
    case 3:
      bytes[1] ^= uint8_t(1u << Below(8));
      break;
    default:
      break;
  }
  return bytes;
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

// The connection as the application opens it: clock stage, speed switch,
// the agent's upload and its start. A chip the host's own earlier requests
// made unreachable is retired on the way (S.ended).
bool Brought(const Bytes& payload) {
  return LoaderStep(HostLine::Frame(payload)) && !S.ended;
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

// ---- the agent ----------------------------------------------------------

bool AgentServes(const Receiver& r) {
  uint8_t tag = r.buffer[0];
  if (tag == CMD_BEGIN_COMPRESSED || tag == CMD_COMPRESSED_DATA || tag == CMD_END_COMPRESSED) return true;
  if (tag == CMD_FLASH_CRC32 || tag == CMD_SECTOR_CRC32) return true;
  return tag >= CMD_IDENTIFY && tag <= CMD_END_CONNECTION && !(tag & 1);
}

const NorFlash::Part* RealPart() {
  return NorFlash::FindPart(S.config.part);
}

// The flash before and after the step; content checks apply only to a
// step that drew exactly one reply.
std::vector<uint8_t> Before, After;
bool AfterLoaded = false;
bool Precise = false;

// A flash byte as the agent addresses it from its flash base.
uint8_t ByteOf(const std::vector<uint8_t>& content, uint32_t offset) {
  return content[(uint64_t(S.model.partOffset) + offset) % content.size()];
}

uint8_t FlashByte(uint32_t offset) {
  if (!AfterLoaded) After = ChipSim::FlashContent(S.chip.get());
  AfterLoaded = true;
  return ByteOf(After, offset);
}

bool InRange(uint32_t offset, uint32_t count) {
  return offset <= S.model.flashSize && uint64_t(offset) + count <= S.model.flashSize;
}

std::string StatusText(uint32_t status) {
  const char* name = FlashStatusName(status);
  return name ? name : std::to_string(status);
}

bool StatusIs(uint32_t status, uint32_t want, const std::string& what) {
  if (status == want) return true;
  return Fail(what + ": status " + StatusText(status) + ", expected " + StatusText(want));
}

bool LengthIs(const Bytes& reply, size_t n) {
  if (reply.size() == n) return true;
  return Fail("reply of " + std::to_string(reply.size()) + " bytes, expected " + std::to_string(n) + ": " +
              Hex(reply.data(), reply.size()));
}

// The sector holding offset: its start and size; false when none does.
bool SectorAt(uint32_t offset, uint32_t* start, uint32_t* size) {
  uint64_t at = 0;
  for (const NorFlash::Region& r : S.model.regions) {
    uint64_t end = at + uint64_t(r.count) * r.size;
    if (offset < end) {
      *start = uint32_t(at + (offset - at) / r.size * r.size);
      *size = r.size;
      return true;
    }
    at = end;
  }
  return false;
}

bool MasksBad(uint32_t keep, uint32_t suspend) {
  int k = int8_t(keep), s = int8_t(suspend);
  if (k == -1) k = 3;
  if (s == -1) s = 3;
  return k < 0 || k > 3 || s < 0 || s > 3 || (k & s) != 0;
}

// The checks IDENTIFY and DEFINE share, before the probe: the status they
// must give, or FLASH_OK when the probe comes next.
uint32_t PartWordsStatus(const uint8_t* q) {
  uint32_t cs = U32(q + 1), offset = U32(q + 5);
  if (S.model.identified) return FLASH_ERR_IN_USE;
  if (cs > 7) return FLASH_ERR_CHIP_SELECT;
  if (MasksBad(U32(q + 9), U32(q + 13))) return FLASH_ERR_MASK;
  if (cs != 0) return FLASH_ERR_BUS_WIDTH;
  if (offset % PART_OFFSET_STEP) return FLASH_ERR_RANGE;
  if (offset >= WINDOW_SIZE) return FLASH_ERR_RANGE;
  return FLASH_OK;
}

void Identified(uint32_t offset, uint32_t size, const std::vector<NorFlash::Region>& regions, bool blocksMatch) {
  AgentModel& m = S.model;
  m.identified = true;
  m.blocksMatch = blocksMatch;
  m.interleave = uint32_t(S.config.busWidth / 16);
  m.partOffset = offset;
  m.flashSize = size * m.interleave;
  m.regions.clear();
  m.sectorCount = 0;
  for (const NorFlash::Region& r : regions) {
    m.regions.push_back({r.count, r.size * m.interleave});
    m.sectorCount += r.count;
  }
}

bool CheckIdentify(const uint8_t* q, const Bytes& reply) {
  size_t at = 13;
  if (reply.size() < at) return LengthIs(reply, at);
  uint32_t status = U32(&reply[1]);
  std::string texts[2];
  for (std::string& t : texts) {
    while (at < reply.size() && reply[at]) t += char(reply[at++]);
    if (at++ >= reply.size()) return Fail("identify reply without its texts");
  }
  if (at + 9 > reply.size()) return LengthIs(reply, at + 9);
  uint32_t size = U32(&reply[at + 4]);
  uint32_t regionCount = reply[at + 8];
  std::vector<NorFlash::Region> regions;
  if (regionCount > FLASH_REGION_CAPACITY)
    return Fail("identify reply with " + std::to_string(regionCount) + " regions");
  if (!LengthIs(reply, at + 9 + regionCount * 8 + 3)) return false;
  for (uint32_t i = 0; i < regionCount; ++i)
    regions.push_back({U32(&reply[at + 9 + i * 8]), U32(&reply[at + 13 + i * 8])});
  if (status != FLASH_OK && (!texts[0].empty() || !texts[1].empty())) return Fail("texts in a failed identify reply");
  uint32_t want = PartWordsStatus(q);
  uint32_t offset = U32(q + 5);
  const NorFlash::Part* part = RealPart();
  if (want == FLASH_OK && offset == 0) {
    if (!StatusIs(status, FLASH_OK, "identify")) return false;
    if (texts[0] != part->name || texts[1] != part->maker || size != part->size || regionCount != part->regionCount ||
        U32(&reply[5]) != uint32_t(S.config.busWidth / 16))
      return Fail("identify reply " + Hex(reply.data(), reply.size()) + " does not describe " + part->name);
  } else if (want != FLASH_OK) {
    if (!StatusIs(status, want, "identify")) return false;
  } else if (status != FLASH_OK && status != FLASH_ERR_NO_FLASH && status != FLASH_ERR_UNKNOWN_PART &&
             status != FLASH_ERR_RANGE) {
    return StatusIs(status, FLASH_OK, "identify at an offset");
  }
  // The chip's address lines end at its size, so a part found at another
  // offset is the chip seen again; only where that image starts with the
  // chip do the agent's sectors (and their locks) fall on the chip's blocks.
  uint32_t busSize = part->size * uint32_t(S.config.busWidth / 16);
  if (status == FLASH_OK) Identified(offset, size, regions, offset % busSize == 0);
  return true;
}

// The part description of a definition request at q + 17, within the
// frame's n bytes and the agent's buffers; false when it does not fit.
bool ReadDescription(const uint8_t* q, uint32_t n, uint32_t* size, std::vector<NorFlash::Region>* regions, uint8_t* set,
                     uint16_t* flags, uint16_t ids[2]) {
  uint32_t at = 17;
  for (int t = 0; t < 2; ++t) {
    uint32_t i = 0;
    while (i < FLASH_TEXT_CAPACITY && at + i < n && q[at + i]) ++i;
    if (i == FLASH_TEXT_CAPACITY || at + i >= n) return false;
    at += i + 1;
  }
  if (at + 9 > n) return false;
  ids[0] = U16(q + at);
  ids[1] = U16(q + at + 2);
  *size = U32(q + at + 4);
  uint32_t count = q[at + 8];
  if (count > FLASH_REGION_CAPACITY || at + 9 + count * 8 + 3 > n) return false;
  for (uint32_t i = 0; i < count; ++i) regions->push_back({U32(q + at + 9 + i * 8), U32(q + at + 13 + i * 8)});
  *set = q[at + 9 + count * 8];
  *flags = U16(q + at + 10 + count * 8);
  return true;
}

bool CheckDefine(const uint8_t* q, uint32_t n, const Bytes& reply) {
  if (!LengthIs(reply, 13)) return false;
  uint32_t status = U32(&reply[1]), size = 0;
  std::vector<NorFlash::Region> regions;
  uint8_t set = 0;
  uint16_t ids[2], flags = 0;
  if (!ReadDescription(q, n, &size, &regions, &set, &flags, ids))
    return StatusIs(status, FLASH_ERR_BAD_DEFINITION, "define");
  uint32_t want = PartWordsStatus(q);
  uint32_t offset = U32(q + 5);
  if (want != FLASH_OK) return StatusIs(status, want, "define");
  if (offset != 0) {
    if (status == FLASH_OK) Identified(offset, size, regions, false);
    return true;
  }
  uint64_t sum = 0;
  for (const NorFlash::Region& r : regions) sum += uint64_t(r.count) * r.size;
  const NorFlash::Part* part = RealPart();
  bool lockWithoutRoutines = set == 'A' && (flags & PART_BLOCK_LOCK);
  if (sum != size || (set != 'A' && set != 'I') || lockWithoutRoutines)
    want = FLASH_ERR_BAD_DEFINITION;
  else if (ids[0] != part->deviceId || ids[1] != part->makerId)
    want = FLASH_ERR_ID_MISMATCH;
  else if (uint64_t(size) * uint32_t(S.config.busWidth / 16) > WINDOW_SIZE)
    want = FLASH_ERR_RANGE;
  if (!StatusIs(status, want, "define")) return false;
  if (status == FLASH_OK) Identified(offset, size, regions, false);
  return true;
}

// Program, programmability check, read, blank check and checksum: the
// range rule, then what the flash content says.
bool CheckRangeCommand(const uint8_t* q, uint32_t n, const Bytes& reply) {
  uint8_t tag = q[0];
  uint32_t offset = U32(q + 1), count = U32(q + 5);
  size_t length = tag == CMD_FLASH_CRC ? 7 : tag == CMD_READ && count <= FLASH_DATA_MAX ? 5 + count : 5;
  if (!LengthIs(reply, length)) return false;
  uint32_t status = U32(&reply[1]);
  std::string what = ProtocolDecode::TagName(tag);
  if (!S.model.identified) return StatusIs(status, FLASH_ERR_NOT_IDENTIFIED, what);
  bool data = tag == CMD_PROGRAM || tag == CMD_CHECK_PROGRAMMABLE;
  if ((data && (count > FLASH_DATA_MAX || 9 + uint64_t(count) > n)) || (tag == CMD_READ && count > FLASH_DATA_MAX) ||
      !InRange(offset, count) || (tag == CMD_FLASH_CRC && count > DIGEST_BYTES_MAX))
    return StatusIs(status, FLASH_ERR_RANGE, what);
  if (!Precise) return true;
  bool fits = true, blank = true;
  for (uint32_t i = 0; i < count && (fits || blank); ++i) {
    uint8_t x = tag == CMD_PROGRAM ? ByteOf(Before, offset + i) : FlashByte(offset + i);
    if (data && (q[9 + i] & ~x)) fits = false;
    if (x != 0xFF) blank = false;
  }
  switch (tag) {
    case CMD_CHECK_PROGRAMMABLE:
      return StatusIs(status, fits ? FLASH_OK : FLASH_ERR_NEEDS_ERASE, what);
    case CMD_BLANK_CHECK:
      return StatusIs(status, blank ? FLASH_OK : FLASH_ERR_NOT_BLANK, what);
    case CMD_PROGRAM:
      if (status != FLASH_OK && status != FLASH_ERR_PROGRAM) return StatusIs(status, FLASH_OK, what);
      if (!S.model.blocksMatch) return true;
      if (fits && !StatusIs(status, FLASH_OK, what)) return false;
      for (uint32_t i = 0; i < count && status == FLASH_OK; ++i)
        if (FlashByte(offset + i) != q[9 + i]) return Fail("programmed bytes differ from the data");
      return true;
    case CMD_READ:
      if (!StatusIs(status, FLASH_OK, what)) return false;
      for (uint32_t i = 0; i < count; ++i)
        if (reply[5 + i] != FlashByte(offset + i)) return Fail("read gives other bytes than the flash holds");
      return true;
    default: {
      if (!StatusIs(status, FLASH_OK, what)) return false;
      uint16_t crc = U16(q + 9);
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t b = FlashByte(offset + i);
        crc = Crc16::Update(&b, 1, crc);
      }
      if (U16(&reply[5]) != crc) return Fail("checksum differs from the flash content's");
      return true;
    }
  }
}

// The bytes of count sectors from index first.
uint64_t SectorBytes(uint32_t first, uint32_t count) {
  uint64_t bytes = 0;
  uint32_t index = 0;
  for (const NorFlash::Region& r : S.model.regions) {
    for (uint32_t i = 0; i < r.count; ++i, ++index) {
      if (index >= first && index - first < count) bytes += r.size;
    }
  }
  return bytes;
}

// The strong digests: the range rule or the sector list's, then zlib's
// crc32 over what the flash holds.
bool CheckDigest(const uint8_t* q, const Bytes& reply) {
  bool sectors = q[0] == CMD_SECTOR_CRC32;
  std::string what = ProtocolDecode::TagName(q[0]);
  uint32_t status = reply.size() >= 5 ? U32(&reply[1]) : ~0u;
  uint32_t first = U32(q + 1), count = U32(q + 5);
  bool listed = sectors && status == FLASH_OK;
  if (!LengthIs(reply, sectors ? (listed ? 5 + 4 * size_t(count) : 5) : 9)) return false;
  if (!S.model.identified) return StatusIs(status, FLASH_ERR_NOT_IDENTIFIED, what);
  if (!sectors && (!InRange(first, count) || count > DIGEST_BYTES_MAX)) return StatusIs(status, FLASH_ERR_RANGE, what);
  if (sectors && (count == 0 || count > SECTOR_CRC32_MAX)) return StatusIs(status, FLASH_ERR_RANGE, what);
  if (sectors && uint64_t(first) + count > S.model.sectorCount) return StatusIs(status, FLASH_ERR_SECTOR_INDEX, what);
  if (sectors && SectorBytes(first, count) > DIGEST_BYTES_MAX) return StatusIs(status, FLASH_ERR_RANGE, what);
  if (!StatusIs(status, FLASH_OK, what)) return false;
  if (!Precise) return true;
  auto digest = [](uint32_t offset, uint32_t n, uint32_t start) {
    Bytes bytes(n);
    for (uint32_t i = 0; i < n; ++i) bytes[i] = FlashByte(offset + i);
    return uint32_t(crc32(start, bytes.data(), n));
  };
  if (!sectors) return U32(&reply[5]) == digest(first, count, U32(q + 9)) || Fail("CRC-32 differs from the flash's");
  uint64_t at = 0;
  uint32_t index = 0;
  for (const NorFlash::Region& r : S.model.regions) {
    for (uint32_t i = 0; i < r.count; ++i, ++index, at += r.size) {
      if (index < first || index >= first + count) continue;
      if (U32(&reply[5 + 4 * (index - first)]) != digest(uint32_t(at), r.size, 0))
        return Fail("sector CRC-32 " + std::to_string(index) + " differs from the flash's");
    }
  }
  return true;
}

bool CheckErase(const uint8_t* q, const Bytes& reply) {
  if (!LengthIs(reply, 5)) return false;
  uint32_t status = U32(&reply[1]), offset = U32(q + 1), size = U32(q + 5), start = 0, z = 0;
  if (!S.model.identified) return StatusIs(status, FLASH_ERR_NOT_IDENTIFIED, "erase");
  if (offset >= S.model.flashSize || !SectorAt(offset, &start, &z) || start != offset)
    return StatusIs(status, FLASH_ERR_RANGE, "erase");
  if (size != z) return StatusIs(status, FLASH_ERR_SECTOR_SIZE, "erase");
  if (!S.model.blocksMatch || !Precise) return status == FLASH_OK || StatusIs(status, FLASH_ERR_ERASE, "erase");
  if (!StatusIs(status, FLASH_OK, "erase")) return false;
  for (uint32_t i = 0; i < z; ++i)
    if (FlashByte(offset + i) != 0xFF) return Fail("an erased sector is not blank");
  return true;
}

bool CheckGeometry(const uint8_t* q, const Bytes& reply) {
  uint8_t tag = q[0];
  if (!LengthIs(reply, tag == CMD_SECTOR_INFO ? 13 : 9)) return false;
  uint32_t status = U32(&reply[1]);
  if (!S.model.identified) return StatusIs(status, FLASH_ERR_NOT_IDENTIFIED, "geometry");
  if (tag == CMD_GET_SIZE)
    return StatusIs(status, FLASH_OK, "size") &&
           (U32(&reply[5]) == S.model.flashSize || Fail("flash size " + std::to_string(U32(&reply[5]))));
  if (tag == CMD_GET_SECTOR_COUNT)
    return StatusIs(status, FLASH_OK, "sector count") &&
           (U32(&reply[5]) == S.model.sectorCount || Fail("sector count"));
  uint32_t index = U32(q + 1);
  if (index >= S.model.sectorCount) return StatusIs(status, FLASH_ERR_SECTOR_INDEX, "sector info");
  if (!StatusIs(status, FLASH_OK, "sector info")) return false;
  uint64_t at = 0;
  for (const NorFlash::Region& r : S.model.regions) {
    if (index < r.count) {
      if (U32(&reply[5]) != uint32_t(at + uint64_t(index) * r.size) || U32(&reply[9]) != r.size)
        return Fail("sector info " + Hex(reply.data(), reply.size()));
      return true;
    }
    index -= r.count;
    at += uint64_t(r.count) * r.size;
  }
  return Fail("sector beyond the regions");
}

// Compressed programming: the agent's checks in order. A data request is
// answered before its bytes are worked on, with the stream's result so
// far; what the decoder makes of the fuzzed bytes is not modelled, only
// that a failure is kept and answered to every later request of the
// stream, that a corrupt stream names its fault, and that the closing
// request ends the stream. The flash checks of later steps read the real
// flash, which a stream may have programmed.
bool CheckCompressed(const uint8_t* q, uint32_t n, const Bytes& reply) {
  if (!LengthIs(reply, 13)) return false;
  uint32_t status = U32(&reply[1]);
  std::string what = ProtocolDecode::TagName(q[0]);
  if (q[0] == CMD_BEGIN_COMPRESSED) {
    S.model.streamOpen = false;
    S.model.streamFailure = 0;
    if (!S.model.identified) return StatusIs(status, FLASH_ERR_NOT_IDENTIFIED, what);
    if (!InRange(U32(q + 1), U32(q + 5))) return StatusIs(status, FLASH_ERR_RANGE, what);
    S.model.streamOpen = true;
    return StatusIs(status, FLASH_OK, what);
  }
  bool data = q[0] == CMD_COMPRESSED_DATA;
  if (data && (U32(q + 1) > FLASH_DATA_MAX || COMPRESSED_DATA_FIELD + uint64_t(U32(q + 1)) > n))
    return StatusIs(status, FLASH_ERR_RANGE, what);
  bool open = S.model.streamOpen;
  uint32_t kept = S.model.streamFailure;
  if (!data) S.model.streamOpen = false;
  if (!open) return StatusIs(status, FLASH_ERR_NO_STREAM, what);
  if (kept) return StatusIs(status, kept, what);
  if (status == FLASH_OK) {
    S.model.streamWorking = data;
    return true;
  }
  if (status == FLASH_ERR_STREAM_CORRUPT && U32(&reply[9]) <= INFLATE_DONE)
    return Fail("a corrupt stream without its fault");
  if (status != FLASH_ERR_STREAM_CORRUPT && status != FLASH_ERR_STREAM_LENGTH && status != FLASH_ERR_PROGRAM &&
      status != FLASH_ERR_NOT_IDENTIFIED)
    return StatusIs(status, FLASH_OK, what);
  S.model.streamFailure = status;
  return true;
}

bool ChunkAllowed(uint32_t v) {
  uint32_t w = 2 * S.model.interleave;
  return v % w == 0 && v >= w && v <= 32 * S.model.interleave;
}

bool CheckAgentReply(const Expect& e, const Bytes& reply) {
  const uint8_t* q = e.request.data();
  switch (q[0]) {
    case CMD_IDENTIFY:
      return CheckIdentify(q, reply);
    case CMD_DEFINE:
      return CheckDefine(q, e.length, reply);
    case CMD_PROGRAM:
    case CMD_CHECK_PROGRAMMABLE:
    case CMD_READ:
    case CMD_BLANK_CHECK:
    case CMD_FLASH_CRC:
      return CheckRangeCommand(q, e.length, reply);
    case CMD_FLASH_CRC32:
    case CMD_SECTOR_CRC32:
      return CheckDigest(q, reply);
    case CMD_ERASE_SECTOR:
      return CheckErase(q, reply);
    case CMD_GET_SIZE:
    case CMD_GET_SECTOR_COUNT:
    case CMD_SECTOR_INFO:
      return CheckGeometry(q, reply);
    case CMD_RELEASE:
      S.model.identified = false;
      return ReplyIs(reply, Words(CMD_RELEASE + 1, {FLASH_OK}));
    case CMD_SET_PROGRAM_CHUNK: {
      if (!LengthIs(reply, 5)) return false;
      uint32_t status = U32(&reply[1]);
      if (!S.model.identified) return StatusIs(status, FLASH_ERR_NOT_IDENTIFIED, "chunk");
      return StatusIs(status, ChunkAllowed(U32(q + 1)) ? FLASH_OK : FLASH_ERR_CHUNK_SIZE, "chunk");
    }
    case CMD_GET_VERSION:
      return ReplyIs(reply, {CMD_GET_VERSION + 1, 0, 0, 0, 0, '2', '.', '0', 0});
    case CMD_BEGIN_COMPRESSED:
    case CMD_COMPRESSED_DATA:
    case CMD_END_COMPRESSED:
      return CheckCompressed(q, e.length, reply);
    case CMD_END_CONNECTION:
      S.ended = true;
      return ReplyIs(reply, {CMD_END_CONNECTION + 1});
    default:
      return Fail("a reply to an unserved tag");
  }
}

// One agent step: the answer byte to the last reply if one is due, then
// the request's bytes; every answer judged.
bool AgentStep(const Bytes& frame, uint8_t answerByte = ACK) {
  Requests++;
  Bytes bytes;
  if (S.rx.answerDue) bytes.push_back(answerByte);
  bytes.insert(bytes.end(), frame.begin(), frame.end());
  std::vector<Expect> expects = Predict(&bytes, AgentServes);
  Note(bytes);
  int replies = 0;
  bool programs = false;
  for (const Expect& e : expects) {
    if (e.kind != Expect::REPLY) continue;
    replies++;
    programs = programs || e.request[0] == CMD_PROGRAM;
  }
  // Flash content is foretold only when no stream work may still be going
  // on from the step before.
  Precise = replies == 1 && !S.model.streamWorking;
  S.model.streamWorking = false;
  AfterLoaded = false;
  if (Precise && programs && S.model.identified) Before = ChipSim::FlashContent(S.chip.get());
  Bytes answer;
  return Transfer(bytes, &answer) && Judge(expects, answer, CheckAgentReply);
}

// ---- agent requests -----------------------------------------------------

uint32_t Offset() {
  uint32_t size = S.model.identified ? S.model.flashSize : RealPart()->size * uint32_t(S.config.busWidth / 16);
  switch (Below(4)) {
    case 0:
      return Pick({0u, 1u, 2u, 3u, size - 1, size, size + 1, size - 2, size - 32, size - 1024, 0x7FFFFFFFu, 0x80000000u,
                   0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFC00u, WINDOW_SIZE, AnyWord()});
    case 1: {
      uint32_t start = 0, z = 0;
      return SectorAt(Below(size), &start, &z) ? start : 0;
    }
    default:
      return Below(size) & ~Pick({0u, 1u, 3u, 31u});
  }
}

uint32_t Count(uint32_t offset, bool big) {
  uint32_t size = S.model.flashSize;
  uint32_t left = offset <= size ? size - offset : 0;
  if (OneIn(3))
    return Pick({0u, 1u, 2u, 3u, 4u, 5u, 31u, 32u, 33u, 64u, 1023u, 1024u, 1025u, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u,
                 left, left + 1, AnyWord()});
  if (big && OneIn(8)) return Below(left + 1);
  return Below(Pick({8u, 64u, 300u, 1025u}));
}

Bytes DataRequest(uint8_t tag) {
  uint32_t offset = Offset(), count = Count(offset, false);
  Bytes p = Words(tag, {offset, count});
  uint32_t carried = OneIn(6) ? Pick({0u, count - 1, count + 1, Below(1030)}) : count;
  carried = std::min(carried, FLASH_DATA_MAX + 4);
  uint8_t fill = uint8_t(Pick({0x00u, 0xFFu, 0x55u, AnyWord()}));
  bool random = OneIn(2);
  for (uint32_t i = 0; i < carried; ++i) p.push_back(random ? uint8_t(AnyWord()) : fill);
  return p;
}

void PutDescription(Bytes* p) {
  const NorFlash::Part* part = RealPart();
  std::string texts[2] = {part->name, part->maker};
  for (std::string& t : texts) {
    if (OneIn(8)) t = std::string(Pick({0u, 62u, 63u, 64u, 65u, 200u}), 'x');
    p->insert(p->end(), t.begin(), t.end());
    if (!OneIn(40)) p->push_back(0);
  }
  PutU16(p, OneIn(10) ? uint16_t(AnyWord()) : part->deviceId);
  PutU16(p, OneIn(10) ? uint16_t(AnyWord()) : part->makerId);
  std::vector<NorFlash::Region> regions(part->regions, part->regions + part->regionCount);
  uint32_t size = part->size;
  switch (Below(8)) {
    case 0:
      regions.resize(Pick({0u, 1u, 6u, 7u, 255u}) % 8, {1, size});
      break;
    case 1:
      regions = {{1, 0xFFFF0000u}, {1, size + 0x10000}};
      break;
    case 2:
      regions = {{0x10000, 0x10000}, {1, size}};
      break;
    case 3:
      size = Pick({0u, 0x80000000u, 0xFFFFFFFFu, WINDOW_SIZE, 2 * WINDOW_SIZE}), regions = {{1, size}};
      break;
    case 4:
      regions = {{Pick({0u, 1u, 0xFFFFFFFFu}), Pick({0u, 1u, 0x10000u, 0xFFFFFFFFu})}}, size = AnyWord();
      break;
    default:
      break;
  }
  PutU32(p, size);
  uint32_t count = OneIn(12) ? Pick({7u, 8u, 255u}) : uint32_t(regions.size());
  p->push_back(uint8_t(count));
  for (const NorFlash::Region& r : regions) PutU32(p, r.count), PutU32(p, r.size);
  p->push_back(uint8_t(OneIn(8) ? Pick({0u, 'B', 'a', 0xFFu}) : uint8_t(part->commandSet)));
  PutU16(p, OneIn(4) ? uint16_t(AnyWord()) : part->flags);
}

Bytes PartRequest(uint8_t tag) {
  bool plain = !OneIn(3);
  uint32_t cs = plain ? 0 : Pick({0u, 1u, 7u, 8u, 0xFFFFFFFFu});
  uint32_t offset = plain ? 0
                          : Pick({0u, PART_OFFSET_STEP, 0x10000u, WINDOW_SIZE - PART_OFFSET_STEP, WINDOW_SIZE,
                                  0x7FE0000u, 0xFFFE0000u, Below(0x800) * PART_OFFSET_STEP});
  uint32_t keep = plain ? 0 : Pick({0u, 1u, 2u, 3u, 0xFFu, 4u, 0x80u, 0x7Fu, 0xFFFFFF03u, AnyWord()});
  uint32_t suspend = plain ? 0 : Pick({0u, 1u, 2u, 3u, 0xFFu, 4u, 0xFEu});
  Bytes p = Words(tag, {cs, offset, keep, suspend});
  if (tag == CMD_DEFINE) PutDescription(&p);
  return p;
}

Bytes Mutate(Bytes p) {
  switch (Below(4)) {
    case 0:
      p.resize(Below(uint32_t(p.size()) + 1));
      break;
    case 1:
      for (uint32_t i = Below(8) + 1; i > 0; --i) p.push_back(uint8_t(AnyWord()));
      break;
    default:
      for (uint32_t i = Below(4) + 1; i > 0 && !p.empty(); --i) p[Below(uint32_t(p.size()))] ^= uint8_t(1u << Below(8));
      break;
  }
  return p.empty() ? Bytes{0} : p;
}

Bytes AgentRequest() {
  Bytes p;
  switch (Below(24)) {
    case 0:
    case 1:
      p = PartRequest(CMD_IDENTIFY);
      break;
    case 2:
      p = PartRequest(CMD_DEFINE);
      break;
    case 3:
    case 4:
      p = DataRequest(CMD_PROGRAM);
      break;
    case 5:
      p = DataRequest(CMD_CHECK_PROGRAMMABLE);
      break;
    case 6: {
      uint32_t o = Offset();
      p = Words(CMD_READ, {o, Count(o, false)});
      break;
    }
    case 7: {
      uint32_t o = Offset();
      p = Words(CMD_BLANK_CHECK, {o, Count(o, true)});
      break;
    }
    case 8: {
      uint32_t o = Offset(), n = S.model.sectorCount;
      switch (Below(3)) {
        case 0:
          p = Words(CMD_FLASH_CRC, {o, Count(o, true)});
          PutU16(&p, uint16_t(AnyWord()));
          break;
        case 1:
          p = Words(CMD_FLASH_CRC32, {o, Count(o, true), Pick({0u, AnyWord()})});
          break;
        default:
          p = Words(CMD_SECTOR_CRC32, {Pick({0u, n - 1, n, Below(n + 1)}), Pick({0u, 1u, 2u, 3u, 257u, Below(8)})});
          break;
      }
      break;
    }
    case 9:
    case 10: {
      uint32_t o = Offset(), start = 0, z = 0;
      bool sector = SectorAt(o, &start, &z);
      p = Words(CMD_ERASE_SECTOR, {o, sector && !OneIn(4) ? z : Pick({0u, 0x2000u, 0x10000u, 0x20000u, AnyWord()})});
      break;
    }
    case 11:
      p = Words(CMD_RELEASE);
      break;
    case 12:
      p = Words(uint8_t(Pick({CMD_GET_SIZE, CMD_GET_SECTOR_COUNT, CMD_GET_VERSION})));
      break;
    case 13: {
      uint32_t n = S.model.sectorCount;
      p = Words(CMD_SECTOR_INFO, {Pick({0u, n - 1, n, n + 1, 0xFFFFFFFFu, Below(n + 2)})});
      break;
    }
    case 14:
      p = Words(CMD_SET_PROGRAM_CHUNK,
                {Pick({0u, 1u, 2u, 3u, 4u, 30u, 32u, 33u, 34u, 62u, 64u, 65u, 66u, 0xFFFFFFFFu, AnyWord()})});
      break;
    case 15: {
      p = {uint8_t(Below(256))};
      uint32_t n = Pick({0u, 1u, 4u, 8u, 16u, 1030u, 1034u, 1035u, 1036u, 1285u, 1290u, Below(64)});
      for (uint32_t i = 0; i < n; ++i) p.push_back(uint8_t(AnyWord()));
      break;
    }
    case 16:
      p = Words(CMD_END_CONNECTION);
      if (!OneIn(20)) return AgentRequest();
      break;
    default: {
      p = AgentRequest();
      return Mutate(p);
    }
  }
  return p;
}

// Every few requests, one whose answer is known.
Bytes KnownQuery() {
  return Words(S.model.identified && OneIn(2) ? CMD_GET_SIZE : CMD_GET_VERSION);
}

bool AgentSession(uint64_t budget) {
  for (uint64_t i = 0; i < budget && !S.ended && InputLeft(); ++i) {
    bool known = i % QUERY_EVERY == QUERY_EVERY - 1;
    Bytes payload = known ? KnownQuery() : AgentRequest();
    Bytes frame = known || payload[0] == CMD_END_CONNECTION ? HostLine::Frame(payload) : Wrap(payload);
    if (!AgentStep(frame, uint8_t(OneIn(30) ? AnyWord() : ACK))) return false;
  }
  return true;
}

bool ChipLife(uint32_t chipBudget, uint64_t* left) {
  if (!StartChip()) return false;
  uint32_t loaderSteps = OneIn(3) ? 0 : Below(12);
  for (uint32_t i = 0; i < loaderSteps && !S.ended; ++i) {
    if (OneIn(6) && S.family != 0x23 && S.chipConfig >= 0 && S.clockCode >= 0 && !S.clockDone) {
      Bytes clock;
      if (StandardClockMessage(&clock) && !LoaderStep(HostLine::Frame(clock))) return false;
      S.clockDone = true;
      continue;
    }
    uint8_t ack = OneIn(20) ? uint8_t(AnyWord()) : ACK;
    Bytes p = LoaderRequest();
    Bytes standard;
    if (p[0] == CMD_SETUP_CLOCK) S.clockDone = false;
    if (p[0] == CMD_SETUP_CLOCK && !(StandardClockMessage(&standard) && standard == p)) S.clockTampered = true;
    if (p[0] == CMD_SET_CLOCK_SHIFT && p.size() > 1 && p[1] != 0) S.clockTampered = true;
    if (!LoaderStep(Wrap(p), ack)) return false;
  }
  uint64_t used = Requests;
  if (!S.ended && !BringUpAgent()) return false;
  if (!S.ended && !AgentSession(std::min<uint64_t>(chipBudget, *left))) return false;
  used = Requests - used;
  *left = *left > used ? *left - used : 0;
  return true;
}

}  // namespace

void SeedInput(uint64_t seed) {
  In = InputState();
  In.rng = seed;
}

void DataInput(const uint8_t* data, size_t size) {
  In = InputState();
  In.data = data;
  In.size = size;
  In.fromData = true;
}

bool InputLeft() {
  return !In.fromData || In.at < In.size;
}

bool Run(const Config& config, uint64_t requestBudget, uint32_t chipBudget) {
  FirstFinding.clear();
  S.config = config;
  uint64_t left = requestBudget;
  while (left > 0 && InputLeft()) {
    uint64_t before = Requests;
    if (!ChipLife(chipBudget, &left)) break;
    uint64_t used = Requests - before;
    left = left > used ? left - used : 0;
  }
  EndChip();
  return FirstFinding.empty();
}

bool Replay(const Config& config, const std::vector<Bytes>& loaderPayloads, const std::vector<Bytes>& agentPayloads) {
  FirstFinding.clear();
  SeedInput(0);
  S.config = config;
  S.config.anyFamily = false;
  bool ok = StartChip();
  for (size_t i = 0; ok && i < loaderPayloads.size(); ++i) ok = LoaderStep(HostLine::Frame(loaderPayloads[i]));
  ok = ok && !S.ended && BringUpAgent() && !S.ended;
  for (size_t i = 0; ok && i < agentPayloads.size() && !S.ended; ++i)
    ok = AgentStep(HostLine::Frame(agentPayloads[i])) && (S.ended || AgentStep(HostLine::Frame(KnownQuery())));
  EndChip();
  return ok && FirstFinding.empty();
}

const std::string& Finding() {
  return FirstFinding;
}
uint64_t RequestsSent() {
  return Requests;
}
uint64_t ChipsStarted() {
  return Chips;
}
void Shutdown() {
  EndChip();
}

}  // namespace ChipFuzz
