// libFuzzer form of the chip fuzz target: each input drives the choices of
// one or more chips' lives (loader requests, the agent brought up, agent
// requests) on a 16-bit AM29LV400BB, or with CHIP_FUZZ_PART and
// CHIP_FUZZ_BUS set, on that part and bus. A finding aborts with its report.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/chip_fuzz.h"

namespace {
constexpr uint64_t REQUESTS_PER_INPUT = 64;
constexpr uint32_t CHIP_BUDGET = 64;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ChipFuzz::Config config;
  config.part = "AM29LV400BB";
  if (const char* part = getenv("CHIP_FUZZ_PART")) config.part = part;
  if (const char* bus = getenv("CHIP_FUZZ_BUS")) config.busWidth = atoi(bus);
  ChipFuzz::DataInput(data, size);
  if (!ChipFuzz::Run(config, REQUESTS_PER_INPUT, CHIP_BUDGET)) {
    fprintf(stderr, "%s\n", ChipFuzz::Finding().c_str());
    abort();
  }
  return 0;
}
