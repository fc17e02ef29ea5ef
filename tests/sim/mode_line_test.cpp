// The GPS mode line: the chip in normal running takes no boot upload and
// sends nothing; the line (in-process or through its socket) resets it into
// its boot ROM in update mode or back into normal running, from any stage.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "sim/mode_line.h"
#include "tests/sim/sim_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What the emulator answers to raw bytes on its socket.
std::string RawRequest(const std::string& path, const std::string& bytes) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size())) {
    char buf[32];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) answer.assign(buf, size_t(n));
  }
  close(fd);
  return answer;
}

}  // namespace

TEST_F(SimChip, NormalRunningTakesNoBootUploadUntilTheModeLineSwitches) {
  ChipSim::Options options;
  options.startInUpdateMode = false;
  Boot(options);
  EXPECT_TRUE(ChipSim::InNormalRunning(chip.get()));
  Upload("sim_echo");
  Send({'a'});
  EXPECT_TRUE(Receive(1, 300).empty());
  EXPECT_FALSE(ChipSim::InBootRom(chip.get()));

  ChipSim::SetModeLine(chip.get(), true);
  EXPECT_TRUE(ChipSim::InBootRom(chip.get()));
  Upload("sim_echo");
  Send({'a'});
  EXPECT_EQ(Receive(1), Bytes{'b'});

  ChipSim::SetModeLine(chip.get(), false);
  EXPECT_TRUE(ChipSim::InNormalRunning(chip.get()));
  Send({'c'});
  EXPECT_TRUE(Receive(1, 300).empty());
}

TEST_F(SimChip, TheModeLineSocketResetsARunningProgramIntoTheBootRom) {
  ChipSim::Options options;
  options.modeSocket = scratch.File("gps.mode");
  Boot(options);
  Upload("sim_echo");
  Send({'a'});
  ASSERT_EQ(Receive(1), Bytes{'b'});

  std::string error;
  ASSERT_TRUE(ModeLine::Request(options.modeSocket, 1, &error)) << error;
  EXPECT_TRUE(ChipSim::InBootRom(chip.get()));
  Upload("sim_echo");  // a second boot upload: the first program is gone
  Send({'x'});
  EXPECT_EQ(Receive(1), Bytes{'y'});

  ASSERT_TRUE(ModeLine::Request(options.modeSocket, 0, &error)) << error;
  EXPECT_TRUE(ChipSim::InNormalRunning(chip.get()));
  EXPECT_EQ(RawRequest(options.modeSocket, "2\n"), "error\n");
  EXPECT_EQ(RawRequest(options.modeSocket, "1\n"), "ok\n");
  EXPECT_TRUE(ChipSim::InBootRom(chip.get()));
  EXPECT_FALSE(ChipSim::Guard(chip.get()).hit);

  chip.reset();
  EXPECT_FALSE(ModeLine::Request(options.modeSocket, 1, &error)) << "the socket goes with the chip";
  EXPECT_NE(error.find("no emulated chip"), std::string::npos) << error;
}
