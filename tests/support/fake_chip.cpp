// The scripted chip: a pty master served by one thread.
#include "tests/support/fake_chip.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

typedef std::chrono::steady_clock Clock;

// Counts anew for each byte, so a long frame may take longer in all than this.
const int EXPECT_WAIT_MS = 5000;   // real time a host gets for its next bytes
const int FINISH_WAIT_MS = 15000;  // real time the script gets to run out

int gMaster = -1;
int gSlave = -1;
std::string gPath;
FakeChip::Script gScript;
std::string gReport;
FakeChip::Bytes gLeftover;
std::thread gThread;
// These three are read and written by both threads while the script runs, hence atomic. gCompleted
// lets a test follow the progress.
std::atomic<bool> gDone{false};
std::atomic<bool> gStop{false};
std::atomic<size_t> gCompleted{0};

std::string Describe(size_t index, const FakeChip::Step& s) {
  char head[96];
  std::snprintf(head, sizeof head, "step %zu (%s)", index, s.note.c_str());
  return head;
}

// Reads one byte from the master within ms; false on time-out or stop.
bool ReadByte(uint8_t* b, int ms) {
  Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  while (!gStop.load() && Clock::now() < end) {
    // Waits in slices of 20 ms, so that a stop is noticed soon and not only after the full time.
    pollfd p = {gMaster, POLLIN, 0};
    if (poll(&p, 1, 20) == 1 && (p.revents & POLLIN) && read(gMaster, b, 1) == 1) return true;
  }
  return false;
}

// Reads one byte the host has already written, without waiting.
bool ReadByteNow(uint8_t* b) {
  pollfd p = {gMaster, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) && read(gMaster, b, 1) == 1;
}

// Shows up to eight bytes before position at and eight from it on, with dots where bytes are left
// out. For at = 20 in 40 bytes that is bytes 12 to 27.
std::string Around(const FakeChip::Bytes& b, size_t at) {
  size_t from = at > 8 ? at - 8 : 0;
  size_t to = at + 8 < b.size() ? at + 8 : b.size();
  return (from ? "... " : "") + FakeChip::Hex(FakeChip::Bytes(b.begin() + from, b.begin() + to)) +
         (to < b.size() ? " ..." : "");
}

// Compares byte by byte as the data arrives and stops at the first difference, so the report names
// the exact position. The bytes after it stay unread on the line.
bool RunExpect(size_t index, const FakeChip::Step& s) {
  FakeChip::Bytes got;
  for (size_t i = 0; i < s.bytes.size(); ++i) {
    uint8_t b;
    if (!ReadByte(&b, EXPECT_WAIT_MS)) {
      char line[160];
      std::snprintf(line, sizeof line, ": the host sent %zu of %zu bytes and then nothing", i, s.bytes.size());
      gReport = Describe(index, s) + line + "\n  expected: " + Around(s.bytes, i) +
                "\n  received: " + Around(got, i ? i - 1 : 0);
      return false;
    }
    got.push_back(b);
    if (b != s.bytes[i]) {
      char line[160];
      std::snprintf(line, sizeof line, ": byte %zu of %zu is 0x%02X, expected 0x%02X", i, s.bytes.size(), b,
                    s.bytes[i]);
      gReport = Describe(index, s) + line + "\n  expected: " + Around(s.bytes, i) + "\n  received: " + Around(got, i);
      return false;
    }
  }
  return true;
}

uint32_t SlaveSpeed() {
  termios t;
  if (tcgetattr(gMaster, &t) != 0) return 0;
  switch (cfgetospeed(&t)) {
    case B9600:
      return 9600;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    case B230400:
      return 230400;
    default:
      return 1;
  }
}

bool RunExpectSpeed(size_t index, const FakeChip::Step& s) {
  Clock::time_point end = Clock::now() + std::chrono::milliseconds(EXPECT_WAIT_MS);
  while (Clock::now() < end && !gStop.load()) {
    // Polled, because the host may change its speed some time after its last byte.
    if (SlaveSpeed() == s.value) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  char line[96];
  std::snprintf(line, sizeof line, ": the line runs at %u baud, expected %u", SlaveSpeed(), s.value);
  gReport = Describe(index, s) + line;
  return false;
}

void RunScript() {
  for (size_t i = 0; i < gScript.size() && !gStop.load(); ++i) {
    const FakeChip::Step& s = gScript[i];
    bool ok = true;
    if (s.kind == FakeChip::STEP_EXPECT) ok = RunExpect(i, s);
    if (s.kind == FakeChip::STEP_EXPECT_SPEED) ok = RunExpectSpeed(i, s);
    // A partial write counts as a failure too.
    if (s.kind == FakeChip::STEP_SEND) ok = write(gMaster, s.bytes.data(), s.bytes.size()) == ssize_t(s.bytes.size());
    if (s.kind == FakeChip::STEP_PAUSE) std::this_thread::sleep_for(std::chrono::milliseconds(s.value));
    if (!ok) {
      // The expect steps write their own, more exact report; this text is left for a failed send.
      if (gReport.empty()) gReport = Describe(i, s) + ": writing to the host failed";
      break;
    }
    // Counted only after success, so a failed step never shows as completed.
    gCompleted.store(i + 1);
  }
  // Set after a failure as well, so that waiting callers return at once and need not sit out their
  // time.
  gDone.store(true);
}

}  // namespace

FakeChip::Step FakeChip::Expect(const Bytes& bytes, const std::string& note) {
  return {STEP_EXPECT, bytes, 0, note};
}
FakeChip::Step FakeChip::Send(const Bytes& bytes, const std::string& note) {
  return {STEP_SEND, bytes, 0, note};
}
FakeChip::Step FakeChip::Pause(uint32_t ms) {
  return {STEP_PAUSE, {}, ms, "pause"};
}
FakeChip::Step FakeChip::ExpectSpeed(uint32_t baud) {
  return {STEP_EXPECT_SPEED, {}, baud, "line speed"};
}

FakeChip::Bytes FakeChip::Frame(const Bytes& payload) {
  // The length covers the payload alone and has 16 bits, so a payload must stay below 65536 bytes.
  Bytes f = {uint8_t(payload.size() >> 8), uint8_t(payload.size())};
  f.insert(f.end(), payload.begin(), payload.end());
  uint8_t sum = 0;
  for (uint8_t b : f) sum = uint8_t(sum + b);
  // Makes all bytes of the frame add up to zero modulo 256: payload 29 gives 00 01 29 D6.
  f.push_back(uint8_t(0 - sum));
  return f;
}

FakeChip::Bytes FakeChip::FrameBadChecksum(const Bytes& payload) {
  Bytes f = Frame(payload);
  // The length stays right, so the receiver still finds the end of the frame and only the checksum
  // fails: D6 becomes D7.
  f.back() = uint8_t(f.back() + 1);
  return f;
}

FakeChip::Script FakeChip::Exchange(const Bytes& request, const Bytes& reply, const std::string& note) {
  // The host's ACK of the reply is a step of its own; left out, that byte would be compared with
  // the next request or reported as surplus. One exchange therefore counts as four steps for
  // WaitForSteps.
  return {Expect(Frame(request), note + " request"), Send({ACK}, "ACK"), Send(Frame(reply), note + " reply"),
          Expect({ACK}, note + " reply ACK")};
}

void FakeChip::Append(Script* script, const Script& more) {
  script->insert(script->end(), more.begin(), more.end());
}

void FakeChip::PutU16(Bytes* b, uint32_t v) {
  // High byte first. Bits above the low 16 are dropped, which PutU32 relies on when it passes the
  // whole value for its second half.
  b->push_back(uint8_t(v >> 8));
  b->push_back(uint8_t(v));
}

void FakeChip::PutU32(Bytes* b, uint32_t v) {
  PutU16(b, v >> 16);
  PutU16(b, v);
}

FakeChip::Bytes FakeChip::Concat(const Bytes& a, const Bytes& b) {
  Bytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

std::string FakeChip::Hex(const Bytes& b) {
  std::string s;
  char h[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(h, sizeof h, i ? " %02X" : "%02X", b[i]);
    s += h;
  }
  return s;
}

void FakeChip::Create() {
  // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
  gMaster = posix_openpt(O_RDWR | O_NOCTTY);
  if (gMaster < 0 || grantpt(gMaster) != 0 || unlockpt(gMaster) != 0) std::abort();
  gPath = ptsname(gMaster);
  // The chip keeps the slave open as well, so the line stays up when the
  // host closes its side and nothing the host writes is lost.
  gSlave = open(gPath.c_str(), O_RDWR | O_NOCTTY);
  termios t;
  tcgetattr(gSlave, &t);
  // Without raw mode the terminal would echo the chip's bytes back as if the host had sent them,
  // and would translate some, such as 0x0D into 0x0A.
  cfmakeraw(&t);
  tcsetattr(gSlave, TCSANOW, &t);
}

// Needs Create first, and Finish after any earlier Run: assigning to a thread that is still
// joinable ends the process. All state is reset before the thread starts, since the thread uses it
// at once.
void FakeChip::Run(const Script& script) {
  gScript = script;
  gReport.clear();
  gLeftover.clear();
  gDone.store(false);
  gStop.store(false);
  gCompleted.store(0);
  gThread = std::thread(RunScript);
}

void FakeChip::Start(const Script& script) {
  Create();
  Run(script);
}

const char* FakeChip::Path() {
  return gPath.c_str();
}

std::string FakeChip::Finish() {
  Clock::time_point end = Clock::now() + std::chrono::milliseconds(FINISH_WAIT_MS);
  while (!gDone.load() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!gDone.load() && gReport.empty()) gReport = "the script did not run to its end";
  // Stops a script that is still waiting for bytes; a pause under way is slept out before the join
  // returns.
  gStop.store(true);
  gThread.join();
  // Read only after the join, when the script thread can no longer take bytes from the same line.
  uint8_t b;
  while (ReadByteNow(&b)) gLeftover.push_back(b);
  // After a mismatch the rest of the frame is left over too, so the first report is kept.
  if (gReport.empty() && !gLeftover.empty()) gReport = "the host wrote more than the script expects: " + Hex(gLeftover);
  close(gSlave);
  close(gMaster);
  gSlave = gMaster = -1;
  return gReport;
}

bool FakeChip::WaitForSteps(size_t steps) {
  Clock::time_point end = Clock::now() + std::chrono::milliseconds(EXPECT_WAIT_MS);
  // Also ends when the script is over. The count is stored before gDone, so once gDone is seen the
  // count is final and the last comparison is reliable.
  while (gCompleted.load() < steps && !gDone.load() && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return gCompleted.load() >= steps;
}
