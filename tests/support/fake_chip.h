#pragma once
// A scripted GPS chip on a pseudo-terminal. The code under test opens
// FakeChip::Path() as its serial port; a thread walks the script, compares
// every byte the host writes with the bytes expected, sends the scripted
// bytes and stops at the first mismatch. Finish() reports what went wrong.
#include <cstdint>
#include <string>
#include <vector>

namespace FakeChip {

typedef std::vector<uint8_t> Bytes;

// Time scale the link and application tests run at: a 2000 ms time-out
// lasts 100 ms.
const double TEST_TIME_SCALE = 0.05;

enum StepKind {
  STEP_EXPECT,        // the host must write exactly these bytes next
  STEP_SEND,          // write these bytes to the host
  STEP_PAUSE,         // wait this many (real) milliseconds
  STEP_EXPECT_SPEED,  // the host's line speed must become this baud rate
};

struct Step {
  StepKind kind;
  Bytes bytes;
  uint32_t value;
  std::string note;
};

typedef std::vector<Step> Script;

Step Expect(const Bytes& bytes, const std::string& note);
Step Send(const Bytes& bytes, const std::string& note);
Step Pause(uint32_t milliseconds);
Step ExpectSpeed(uint32_t baud);

// Frame layout of the link: length (big-endian), payload, checksum.
Bytes Frame(const Bytes& payload);
// The same frame with its checksum byte off by one.
Bytes FrameBadChecksum(const Bytes& payload);
const uint8_t ACK = 0x06;
const uint8_t NAK = 0x15;

// One command: the host's request frame (ACKed), then the reply frame,
// which the host must ACK.
Script Exchange(const Bytes& request, const Bytes& reply, const std::string& note);
void Append(Script* script, const Script& more);

// Big-endian field builders for payloads.
void PutU16(Bytes* b, uint32_t v);
void PutU32(Bytes* b, uint32_t v);
Bytes Concat(const Bytes& a, const Bytes& b);

// Creates the pseudo-terminal and starts the script.
void Start(const Script& script);
// The same in two steps, for a host that opens its port before the script
// runs: the open purges the line, which would lose bytes that a script
// starting with a send had already written.
void Create();
void Run(const Script& script);
// The pty slave the host opens.
const char* Path();
// Waits until the script has run out (at most a few seconds), then checks
// that the host wrote nothing beyond it. "" when all is well, else a report
// of the first mismatch. Closes the pseudo-terminal.
std::string Finish();
// Waits until the first steps of the script have run. A test that closes
// and reopens the port uses it: the open's purge would otherwise discard the
// host's last bytes while the pseudo-terminal still carries them.
bool WaitForSteps(size_t steps);

// Hex dump, "00 11 06 ...".
std::string Hex(const Bytes& b);

}  // namespace FakeChip
