#pragma once
// The emulated chip of a test, the one fixture every test that runs the
// emulator in-process builds it with: made from options and started on its
// own thread, stopped (its flash file saved) and freed by Finish or when the
// fixture goes. A bad option fails the test and leaves the fixture empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/chip_sim.h"

namespace TestSupport {

// What the chip showed when it was stopped.
struct ChipEnd {
  ChipSim::GuardReport guard;
  std::vector<uint8_t> flash;
  uint32_t overruns = 0;  // host bytes lost at its full receive FIFO
  bool inNormalRunning = false;
};

class EmulatedChip {
 public:
  EmulatedChip() = default;
  explicit EmulatedChip(const ChipSim::Options& options) { Create(options); }

  // Builds the chip (freeing one held before) and starts it unless start is
  // false. False, and the test failed, on a bad option.
  bool Create(const ChipSim::Options& options, bool start = true);
  void Start() { ChipSim::Start(chip_.get()); }
  // Stops and frees the chip; what it showed.
  ChipEnd Finish();
  // Frees the chip now (stopped, its flash file saved).
  void reset() { chip_.reset(); }

  ChipSim::Chip* get() const { return chip_.get(); }
  explicit operator bool() const { return chip_ != nullptr; }
  // The host's end of the chip's line, for the program's --port.
  std::string Port() const { return ChipSim::HostPath(chip_.get()); }
  std::vector<uint8_t> Flash() const { return ChipSim::FlashContent(chip_.get()); }

 private:
  ChipSim::ChipPtr chip_;
};

// The checks that end every run against a chip: the emulator stopped on no
// guard, and no byte of the host was lost at the chip's receive FIFO.
void ExpectCleanEnd(const ChipEnd& end);
// Whether the chip gets back to its boot ROM by itself once the host is
// done: the end of a connection runs on in the chip after the host's last
// byte, and a busy machine runs the emulator slower than real time, so the
// chip is watched for a generous while (30 s) rather than looked at once.
bool ReachesBootRom(const ChipSim::Chip* chip);
// Success when flash begins with image.
::testing::AssertionResult Holds(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& image);

}  // namespace TestSupport
