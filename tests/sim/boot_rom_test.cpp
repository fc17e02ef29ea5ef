// The boot ROM: it takes the boot upload at 38400 baud, starts the image at
// 0, ignores frames it cannot use, and takes over again when a program jumps
// back to it.
#include <cstdio>

#include "tests/sim/sim_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Ways of spoiling a boot upload frame.
enum Spoil { BAD_CHECKSUM, BAD_MARKER, BAD_TRAILER, BAD_LENGTH, NOISE_BEFORE };

Bytes Spoiled(const Bytes& image, Spoil how) {
  Bytes f = HostLine::Frame(HostLine::BootUpload(image));
  Bytes payload(f.begin() + 2, f.end() - 1);
  switch (how) {
    case BAD_CHECKSUM:
      f.back() ^= 0x01;
      return f;
    case BAD_MARKER:
      payload[1] = 'T';
      break;
    case BAD_TRAILER:
      payload.back() = 0x01;
      break;
    case BAD_LENGTH:
      payload[6] ^= 0x02;
      break;
    case NOISE_BEFORE:
      f.insert(f.begin(), {0x00, 0x05, '$', 0x00});
      return f;
  }
  return HostLine::Frame(payload);
}

double PhaseMs(const std::string& phases, const std::string& name) {
  size_t at = phases.find(name + ": ");
  if (at == std::string::npos) return -1;
  return std::stod(phases.substr(at + name.size() + 2));
}

}  // namespace

TEST_F(SimChip, BootUploadPlacesTheImageAtZeroAndStartsIt) {
  Boot({});
  EXPECT_TRUE(ChipSim::InBootRom(chip.get()));
  Bytes image = TestProgram("sim_echo");
  Upload("sim_echo");
  Send({'a', 'b', 'c'});
  // The echo restarts its UART before every byte: bytes already on their
  // way survive the restart.
  EXPECT_EQ(Receive(3), (Bytes{'b', 'c', 'd'}));
  EXPECT_FALSE(ChipSim::InBootRom(chip.get()));
  Bytes at0(image.size());
  ASSERT_TRUE(ChipSim::ReadMemory(chip.get(), 0, at0.data(), uint32_t(at0.size())));
  EXPECT_EQ(at0, image);
}

TEST_F(SimChip, BootRomTimeIsTheUploadsLineTime) {
  Boot({});
  Bytes frame = HostLine::Frame(HostLine::BootUpload(TestProgram("sim_echo")));
  Upload("sim_echo");
  Send({'a'});
  ASSERT_EQ(Receive(1), Bytes{'b'});
  std::string phases = ChipSim::TimeByPhase(chip.get());
  double lineMs = frame.size() * 10 * 1000.0 / 38400;
  EXPECT_NEAR(PhaseMs(phases, "boot rom"), lineMs, lineMs * 0.02) << phases;
  EXPECT_GT(PhaseMs(phases, "loader"), 0) << phases;
  EXPECT_EQ(PhaseMs(phases, "agent"), 0) << phases;
}

TEST_F(SimChip, BootRomIgnoresFramesItCannotUseAndTakesTheNextGoodOne) {
  const Spoil cases[] = {BAD_CHECKSUM, BAD_MARKER, BAD_TRAILER, BAD_LENGTH, NOISE_BEFORE};
  for (Spoil how : cases) {
    SCOPED_TRACE(how);
    Boot({});
    // Had the spoiled frame been taken, the guard probe would answer '?'.
    Send(Spoiled(TestProgram("sim_guard"), how));
    if (how == NOISE_BEFORE) {
      Send({'a'});
      EXPECT_EQ(Receive(1), Bytes{'?'});
    } else {
      Upload("sim_echo");
      Send({'a'});
      EXPECT_EQ(Receive(1), Bytes{'b'});
    }
    TearDown();
  }
}

TEST_F(SimChip, JumpToTheBootRomWaitsForANewUpload) {
  Boot({});
  Upload("sim_guard");
  Send({'b'});
  ASSERT_TRUE(WaitInBootRom(true));
  Upload("sim_echo");
  Send({'x'});
  EXPECT_EQ(Receive(1), Bytes{'y'});
}
