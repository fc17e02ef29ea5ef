#pragma once
// A running emulated chip with the host's end of its line open, and the
// small test programs it can be given through its boot ROM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/chip_sim.h"
#include "sim/harness/host_line.h"
#include "tests/support/emulated_chip.h"
#include "tests/support/scratch_dir.h"

std::vector<uint8_t> TestProgram(const std::string& name);  // sim_echo, sim_clock, sim_guard

class SimChip : public ::testing::Test {
 protected:
  void TearDown() override;
  // Creates and starts the chip and opens the host's line at baud.
  void Boot(const ChipSim::Options& options, uint32_t baud = 38400);
  // Uploads a program through the boot ROM at the port's current speed.
  void Upload(const std::string& program);
  void Send(const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> Receive(size_t count, int timeoutMs = 2000);
  // Waits until the chip stops on a guard (false after timeoutMs).
  bool WaitHalted(int timeoutMs = 2000);
  bool WaitInBootRom(bool inBootRom, int timeoutMs = 2000);

  TestSupport::ScratchDir scratch{"sim"};  // the test's trace files and sockets; outlives the chip
  TestSupport::EmulatedChip chip;
};
