// The chip-side fuzz target without libFuzzer: requests drawn from a seeded
// generator for a fixed number of seconds (or requests) on one part and bus
// width. Prints what it sent and the first finding; exits 1 on a finding.
//   chip_fuzz [--part NAME] [--bus 16|32] [--seed N] [--seconds S] [--requests N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fuzz/chip_fuzz.h"

namespace {

constexpr uint64_t BATCH = 100;        // requests between looks at the clock (one chip)
constexpr uint32_t CHIP_BUDGET = 100;  // agent requests before a fresh chip

}  // namespace

int main(int argc, char** argv) {
  ChipFuzz::Config config;
  uint64_t seed = 1, requests = 0;
  double seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--part")
      config.part = argv[i + 1];
    else if (a == "--bus")
      config.busWidth = atoi(argv[i + 1]);
    else if (a == "--seed")
      seed = strtoull(argv[i + 1], nullptr, 0);
    else if (a == "--seconds")
      seconds = atof(argv[i + 1]);
    else if (a == "--requests")
      requests = strtoull(argv[i + 1], nullptr, 0);
    else {
      fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  ChipFuzz::SeedInput(seed);
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  bool ok = true;
  while (ok && (requests ? ChipFuzz::RequestsSent() < requests : elapsed() < seconds))
    ok = ChipFuzz::Run(config, BATCH, CHIP_BUDGET);
  printf("%s on a %d-bit bus, seed %llu: %llu requests to %llu chips in %.1f s, %s\n", config.part.c_str(),
         config.busWidth, (unsigned long long)seed, (unsigned long long)ChipFuzz::RequestsSent(),
         (unsigned long long)ChipFuzz::ChipsStarted(), elapsed(), ok ? "no finding" : "a finding:");
  if (!ok) printf("%s\n", ChipFuzz::Finding().c_str());
  return ok ? 0 : 1;
}
