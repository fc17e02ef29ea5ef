#pragma once
// The real flash agent on an emulated chip, reached through the
// application's link code: the chip is built and the connection opened
// (loader upload, clock stage, speed switch, agent upload), then requests
// go out as raw payloads or through the host's flash operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/chip_sim.h"
#include "tests/support/status_check.h"

namespace AgentRig {

typedef std::vector<uint8_t> Bytes;

// The connection opens with the platform's waits at this fraction of their
// length; the read time-outs are the emulated chip's line scale throughout
// (the host's real reply limit, which the longest erases need, or more
// under the address sanitizer).
constexpr double TIME_SCALE = 0.25;

// Options for a chip with part on chip select 0.
ChipSim::Options Part(const std::string& part, int busWidth = 16);

// Builds and starts the chip and opens the connection. False with *error.
bool Start(const ChipSim::Options& options, std::string* error, uint32_t baud = 115200);
// Ends the connection if it is still open, stops and destroys the chip.
// The guard report of the run, if the emulator stopped itself.
std::string Finish();
ChipSim::Chip* Chip();

// One request frame with payload, and its reply. False when the request
// was not acknowledged or no reply came; *reply the reply's payload.
bool Request(const Bytes& payload, Bytes* reply);
// The last reply as it came on the line: length, payload, checksum.
Bytes LastReplyFrame();
// Writes bytes to the line as they are and reads up to count answer bytes.
Bytes Raw(const Bytes& bytes, uint32_t count);

// Request payloads.
Bytes Payload(uint8_t tag, const std::vector<uint32_t>& words = {});
void PutU16(Bytes* b, uint16_t v);
void PutU32(Bytes* b, uint32_t v);
void PutText(Bytes* b, const std::string& text);
uint32_t GetU32(const Bytes& b, size_t at);
uint16_t GetU16(const Bytes& b, size_t at);
// The status word of a reply (after its tag); ~0u when the reply is short.
uint32_t Status(const Bytes& reply);
// Sends payload and gives the reply's status; ~0u when no reply came.
uint32_t StatusOf(const Bytes& payload);

// CMD_IDENTIFY with the given words; the reply's status.
uint32_t Identify(uint32_t chipSelect = 0, uint32_t offset = 0, uint32_t keepOpen = 0, uint32_t suspend = 0);
uint32_t Release();

// A test fixture that finishes the rig after each test and fails the test
// when the emulator stopped on a guard.
class Test : public ::testing::Test {
 protected:
  void TearDown() override;
  // Starts the rig, the line raised to baud, or fails the test.
  void Begin(const ChipSim::Options& options, uint32_t baud = 115200);
};

}  // namespace AgentRig
