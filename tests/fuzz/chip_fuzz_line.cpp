// The fuzzer's side of the line: the program's frame receiver as a model,
// the transfer that waits on the emulator's clock until the chip is quiet,
// and the judge that holds each answer to what was due, in order.
#include <cstdio>

#include "link/packet_link.h"
#include "sim/harness/host_line.h"
#include "tests/fuzz/chip_fuzz_session.h"

namespace ChipFuzz {

namespace {

constexpr uint64_t REPLY_LIMIT_NS = 3000000000ull;  // the host's reply limit, with margin
constexpr size_t HISTORY = 12;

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

}  // namespace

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

Session S;
std::string FirstFinding;
uint64_t Requests = 0, Chips = 0;

std::string Hex(const uint8_t* bytes, size_t n, size_t limit) {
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

Bytes Words(uint8_t tag, std::initializer_list<uint32_t> words) {
  Bytes b{tag};
  for (uint32_t w : words) PutU32(&b, w);
  return b;
}

// Writes bytes, waits until the chip has taken them and gone quiet, and
// gives what it sent meanwhile. False (a finding unless silenceAllowed)
// when it stopped on a guard or stayed busy past the reply limit.
bool Transfer(const Bytes& bytes, Bytes* answer, bool silenceAllowed) {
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

}  // namespace ChipFuzz
