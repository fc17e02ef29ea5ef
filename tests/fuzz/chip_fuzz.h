#pragma once
// The chip programs under hostile input: the real loader and agent on an
// emulated chip in this process, fed well-framed but hostile request
// sequences drawn from a seeded generator or from a fuzzer's input, with
// every acknowledgement and reply checked against a model of what the
// program must answer. Waiting is on the emulator's virtual clock only: the
// driver asks the emulator whether the chip has gone quiet, so a silent
// program is seen at once and never waited for on the wall clock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ChipFuzz {

typedef std::vector<uint8_t> Bytes;

struct Config {
  std::string part = "AM29LV800BB";
  int busWidth = 16;
  bool anyFamily = true;  // each chip draws its family; false: 0x30 only
};

// The source of every choice: a seeded generator, or the bytes of a fuzzer
// input (choices past its end are zero and end the run).
void SeedInput(uint64_t seed);
void DataInput(const uint8_t* data, size_t size);
bool InputLeft();

// Runs chips until requestBudget requests have been sent or the input is
// used up; false at the first finding. One chip: loader requests, the
// agent brought up, agent requests until it ends the connection or
// chipBudget requests have gone to it.
bool Run(const Config& config, uint64_t requestBudget, uint32_t chipBudget);

// One standard chip (family 0x30): each loader payload sent as a good
// frame, the agent brought up, then each agent payload, every answer
// checked and a known query after each. False at the first finding.
bool Replay(const Config& config, const std::vector<Bytes>& loaderPayloads, const std::vector<Bytes>& agentPayloads);

// What went wrong first (empty when nothing did), with the last requests.
const std::string& Finding();
uint64_t RequestsSent();
uint64_t ChipsStarted();
// Ends the chip that is running, if any.
void Shutdown();

}  // namespace ChipFuzz
