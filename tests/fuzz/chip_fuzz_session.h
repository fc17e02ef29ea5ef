#pragma once
// What the chip fuzzer's files share (its interface is
// tests/fuzz/chip_fuzz.h): the chip in its session and the model of what
// its program serves, kept as the driver goes. chip_fuzz_input.cpp draws
// every choice; chip_fuzz_line.cpp moves the bytes and judges the answers
// in order; chip_fuzz_loader.cpp and chip_fuzz_agent_model.cpp know what
// each program must answer and take one step on it; chip_fuzz_requests.cpp
// draws the hostile requests; chip_fuzz.cpp runs the chips. The functions'
// contracts stand at their definitions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/protocol.h"
#include "sim/chip_sim.h"
#include "sim/flash/nor_flash.h"
#include "tests/fuzz/chip_fuzz.h"

namespace ChipFuzz {

// The loader's receive buffer, as it sizes it (payload and checksum byte):
// a frame announcing more is read to its end and refused with NAK.
constexpr uint32_t LOADER_REQUEST_CAPACITY = WRITE_BLOCK_FIELD + AGENT_BLOCK_MAX + 1;
constexpr uint32_t AGENT_AREA_END = 0x7400;   // loader memory starts here
constexpr uint32_t WINDOW_SIZE = 0x01000000;  // one chip select's window
constexpr uint32_t PART_OFFSET_STEP = 0x20000;
constexpr uint32_t BOOT_SPEED = 38400;

// ---- choices (chip_fuzz_input.cpp) -----------------------------------------

uint32_t Below(uint32_t n);
uint32_t AnyWord();
bool OneIn(uint32_t n);

template <size_t N>
uint32_t Pick(const uint32_t (&values)[N]) {
  return values[Below(N)];
}

// ---- the chip and the line (chip_fuzz_line.cpp) ----------------------------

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

// The chip being fuzzed (one at a time), the first finding of the run and
// the counts the interface reports.
extern Session S;
extern std::string FirstFinding;
extern uint64_t Requests, Chips;

Event Feed(Receiver& r, uint8_t b);
std::string Hex(const uint8_t* bytes, size_t n, size_t limit = 48);
bool Fail(const std::string& what);
void Note(const Bytes& sent);
void EndChip();
uint32_t U32(const uint8_t* p);
uint16_t U16(const uint8_t* p);
void PutU32(Bytes* b, uint32_t v);
void PutU16(Bytes* b, uint16_t v);
Bytes Words(uint8_t tag, std::initializer_list<uint32_t> words = {});
bool Transfer(const Bytes& bytes, Bytes* answer, bool silenceAllowed = false);
std::vector<Expect> Predict(Bytes* bytes, bool (*served)(const Receiver&));
typedef bool (*ReplyCheck)(const Expect&, const Bytes&);
bool Judge(const std::vector<Expect>& expects, const Bytes& answer, ReplyCheck check);
bool ReplyIs(const Bytes& reply, const Bytes& want);

// ---- the loader (chip_fuzz_loader.cpp) -------------------------------------

struct LoaderCommand {
  uint8_t tag;
  uint8_t length;  // shorter requests are ignored
};
extern const LoaderCommand LOADER_COMMANDS[];
extern const size_t LOADER_COMMAND_COUNT;

bool StandardClockMessage(Bytes* request);
bool LoaderStep(Bytes bytes, uint8_t ackByte = ACK);
bool StartChip();
bool BringUpAgent();

// ---- the agent (chip_fuzz_agent_model.cpp) ---------------------------------

const NorFlash::Part* RealPart();
bool SectorAt(uint32_t offset, uint32_t* start, uint32_t* size);
bool AgentStep(const Bytes& frame, uint8_t answerByte = ACK);

// ---- the requests (chip_fuzz_requests.cpp) ---------------------------------

Bytes LoaderRequest();
Bytes Wrap(const Bytes& payload);
Bytes AgentRequest();
Bytes KnownQuery();

}  // namespace ChipFuzz
