/*
 * Runs one emulated chip per Boot and plays its host through HostLine, whose single open line
 * Upload, Send and Receive share. Boot has to come first, as it creates the chip and opens the
 * line on the chip's port. The Wait methods poll the chip's state instead of its output.
 */
#include "tests/sim/sim_fixture.h"

#include <chrono>
#include <thread>

std::vector<uint8_t> TestProgram(const std::string& name) {
  return HostLine::ReadFile(std::string(SIM_PROGRAM_DIR) + "/" + name + ".bin");
}

// Tests that boot several chips call this after each round and gtest calls it again after the
// body, so it must stand a second run.
void SimChip::TearDown() {
  HostLine::Close();
  chip.reset();
}

void SimChip::Boot(const ChipSim::Options& options, uint32_t baud) {
  ASSERT_TRUE(chip.Create(options));
  ASSERT_TRUE(HostLine::Open(chip.Port(), baud));
}

void SimChip::Upload(const std::string& program) {
  std::vector<uint8_t> image = TestProgram(program);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_FALSE(image.empty()) << program;
  Send(HostLine::Frame(HostLine::BootUpload(image)));
}

void SimChip::Send(const std::vector<uint8_t>& bytes) {
  ASSERT_TRUE(HostLine::Write(bytes));
}

std::vector<uint8_t> SimChip::Receive(size_t count, int timeoutMs) {
  return HostLine::Read(count, timeoutMs);
}

namespace {

template <typename Condition>
bool WaitFor(Condition condition, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // timeout of 0.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

bool SimChip::WaitHalted(int timeoutMs) {
  return WaitFor([&] { return ChipSim::Halted(chip.get()); }, timeoutMs);
}

bool SimChip::WaitInBootRom(bool inBootRom, int timeoutMs) {
  return WaitFor([&] { return ChipSim::InBootRom(chip.get()) == inBootRom; }, timeoutMs);
}
