#include "tests/support/emulated_chip.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace TestSupport {

bool EmulatedChip::Create(const ChipSim::Options& options, bool start) {
  chip_.reset();
  std::string error;
  chip_ = ChipSim::Create(options, &error);
  EXPECT_NE(chip_, nullptr) << error;
  if (!chip_) return false;
  if (start) Start();
  return true;
}

ChipEnd EmulatedChip::Finish() {
  ChipEnd end;
  if (!chip_) return end;
  end.guard = ChipSim::Guard(chip_.get());
  end.flash = ChipSim::FlashContent(chip_.get());
  end.overruns = ChipSim::UartOverruns(chip_.get());
  end.inNormalRunning = ChipSim::InNormalRunning(chip_.get());
  chip_.reset();
  return end;
}

bool ReachesBootRom(const ChipSim::Chip* chip) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ChipSim::InBootRom(chip)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void ExpectCleanEnd(const ChipEnd& end) {
  EXPECT_FALSE(end.guard.hit) << ChipSim::FormatGuard(end.guard);
  EXPECT_EQ(end.overruns, 0u) << "bytes lost at the chip's receive FIFO";
}

::testing::AssertionResult Holds(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& image) {
  if (flash.size() < image.size()) {
    return ::testing::AssertionFailure() << "the flash holds " << flash.size() << " bytes, the image " << image.size();
  }
  auto differ = std::mismatch(image.begin(), image.end(), flash.begin());
  if (differ.first == image.end()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the flash does not hold the image: first difference at offset "
                                       << (differ.first - image.begin());
}

}  // namespace TestSupport
