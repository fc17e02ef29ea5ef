#pragma once
// The program against one emulated chip (the whole system, with the loader
// and agent the program carries), as the job tests run it.
#include <string>
#include <vector>

#include "sim/chip_sim.h"
#include "tests/app/app_fixture.h"
#include "tests/support/emulated_chip.h"

// The program's fixed waits halved (not shortened at all under the address
// sanitizer, which slows the emulated chip several times), the line's
// time-outs as the emulated chip needs them.
#if defined(__SANITIZE_ADDRESS__)
inline const TimeScales TIME_SCALE = OnTheEmulatedChip("1");
#else
inline const TimeScales TIME_SCALE = OnTheEmulatedChip("0.5");
#endif

// One emulated chip, its flash file preloaded with content when given, and
// the program run against it as often as a test needs.
struct Board {
  Handheld hh;
  TestSupport::EmulatedChip chip;

  Board(const char* part, int busWidth, const Bytes& content = {}, ChipSim::Faults faults = {},
        const std::string& traceFile = "") {
    ChipSim::Options options;
    options.traceFile = traceFile;
    options.part = part;
    options.busWidth = busWidth;
    options.faults = faults;
    if (!content.empty()) {
      options.flashFile = hh.root + "/flash.bin";
      WriteFile(options.flashFile, std::string(content.begin(), content.end()));
    }
    chip.Create(options);
  }
  ~Board() {
    ChipSim::GuardReport guard = chip.Finish().guard;
    EXPECT_FALSE(guard.hit) << ChipSim::FormatGuard(guard);
  }
  // stdout and stderr apart.
  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--root", hh.root, "--port", chip.Port()});
    return RunProgram(hh, args, TIME_SCALE, true);
  }
  Bytes Flash() const { return chip.Flash(); }
  std::string Path(const char* name) const { return hh.root + "/" + name; }
};
