// The line between host and chip: rates, garbling on a mismatch, and the
// faults that drop, corrupt or silence bytes or cut the chip's power.
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "sim/sim_line.h"
#include "tests/sim/sim_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

}  // namespace

TEST(SimLineRates, ThreePercentIsTheLimit) {
  struct Case {
    uint32_t a, b;
    bool match;
  };
  // clang-format off
  const Case cases[] = {
      {38400, 38400, true},   {38400, 38364, true},   {115200, 113673, true},
      {115200, 111845, true}, {115200, 111800, false}, {38400, 57600, false},
      {38400, 0, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(SimLine::RatesMatch(c.a, c.b), c.match) << c.a << " " << c.b;
    // The order of the two rates must not matter, so every pair is also tried swapped.
    EXPECT_EQ(SimLine::RatesMatch(c.b, c.a), c.match) << c.b << " " << c.a;
  }
}

TEST(SimLineRates, AGarbledByteNeverEqualsTheByteSent) {
  // v is an int because a uint8_t counter would wrap from 255 to 0 and the loop would never end.
  for (int v = 0; v < 256; v++) EXPECT_NE(SimLine::Garble(uint8_t(v)), v);
}

TEST_F(SimChip, HostAtAnotherSpeedGetsGarbageBothWays) {
  for (uint32_t baud : {19200u, 57600u, 115200u}) {
    SCOPED_TRACE(baud);
    Boot({});
    Upload("sim_echo");
    Send({'a'});
    ASSERT_EQ(Receive(1), Bytes{'b'});
    ASSERT_TRUE(HostLine::SetSpeed(baud));
    Send({'a'});
    Bytes got = Receive(1, 300);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0], 'b');
    TearDown();
  }
}

TEST_F(SimChip, BootUploadAtTheWrongSpeedIsNotTaken) {
  Boot({}, 57600);
  Upload("sim_echo");
  Send({'a'});
  EXPECT_TRUE(Receive(1, 300).empty());
  EXPECT_TRUE(ChipSim::InBootRom(chip.get()));
  ASSERT_TRUE(HostLine::SetSpeed(38400));
  Upload("sim_echo");
  Send({'a'});
  EXPECT_EQ(Receive(1), Bytes{'b'});
}

TEST_F(SimChip, LineFaultsHitTheNamedByte) {
  const uint32_t upload = uint32_t(HostLine::Frame(HostLine::BootUpload(TestProgram("sim_echo"))).size());
  struct Case {
    const char* name;
    uint32_t ChipSim::Faults::*field;
    uint32_t n;
    Bytes expected;
  };
  const Case cases[] = {
      {"drop to chip", &ChipSim::Faults::dropToChip, upload + 2, {'b', 'd', 'e'}},
      {"corrupt to chip", &ChipSim::Faults::corruptToChip, upload + 2, {'b', 0x9E, 'd', 'e'}},
      {"drop from chip", &ChipSim::Faults::dropFromChip, 2, {'b', 'd', 'e'}},
      {"corrupt from chip", &ChipSim::Faults::corruptFromChip, 2, {'b', 0x9C, 'd', 'e'}},
      {"silent after", &ChipSim::Faults::silentAfter, 2, {'b', 'c'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChipSim::Options options;
    options.faults.*c.field = c.n;
    Boot(options);
    Upload("sim_echo");
    Send({'a', 'b', 'c', 'd'});
    EXPECT_EQ(Receive(4, 300), c.expected);
    TearDown();
  }
}

TEST_F(SimChip, PowerLossReturnsToTheBootRomWithRamLost) {
  ChipSim::Options options;
  const uint32_t upload = uint32_t(HostLine::Frame(HostLine::BootUpload(TestProgram("sim_echo"))).size());
  options.faults.powerLossAfter = upload + 2;
  Boot(options);
  Upload("sim_echo");
  Send({'a'});
  ASSERT_EQ(Receive(1), Bytes{'b'});
  Send({'b'});
  ASSERT_TRUE(WaitInBootRom(true));
  EXPECT_TRUE(Receive(1, 200).empty());
  uint32_t word = 1;
  ASSERT_TRUE(ChipSim::ReadMemory(chip.get(), 0, &word, 4));
  EXPECT_EQ(word, 0u);
  Upload("sim_echo");
  Send({'c'});
  EXPECT_EQ(Receive(1), Bytes{'d'});
}

// One chip to a link: a chip that fails to start leaves the running chip's
// link alone, a second chip on a served link is refused, and the link goes
// with its chip; a link a stopped emulator left behind is taken over.
TEST(SimLink, ALinkServesOneChipAtATime) {
  TestSupport::ScratchDir dir("sim_link");
  std::string path = dir.File("link");
  ChipSim::Options o;
  o.linkPath = path;
  auto target = [&] {
    char buf[256];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return std::string(buf, n > 0 ? size_t(n) : 0);
  };
  ASSERT_EQ(symlink("/dev/pts/no-such-terminal", path.c_str()), 0);  // left by a stopped emulator
  std::string error;
  ChipSim::ChipPtr first = ChipSim::Create(o, &error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_EQ(target(), ChipSim::HostPath(first.get()));

  ChipSim::Options bad = o;
  bad.part = "NO_SUCH_PART";
  EXPECT_EQ(ChipSim::Create(bad, &error), nullptr);
  EXPECT_EQ(target(), ChipSim::HostPath(first.get()));

  EXPECT_EQ(ChipSim::Create(o, &error), nullptr);
  EXPECT_NE(error.find(path + " is the link of another emulator that is still running"), std::string::npos) << error;
  EXPECT_EQ(target(), ChipSim::HostPath(first.get()));
  first.reset();
  EXPECT_EQ(target(), "");

  ChipSim::ChipPtr next = ChipSim::Create(o, &error);
  ASSERT_NE(next, nullptr) << error;
  EXPECT_EQ(target(), ChipSim::HostPath(next.get()));
}

// The receiver holds 16 bytes: a program that stops reading gets the first
// 16 of a burst and loses the rest, and the trace marks the overrun.
TEST_F(SimChip, ReceiveFifoOverrunsWhenTheProgramStopsReading) {
  ChipSim::Options options;
  options.traceFile = scratch.File("overrun.trace");
  Boot(options);
  Upload("sim_stall");
  Bytes burst = {'x'};
  for (uint8_t i = 1; i <= 40; i++) burst.push_back(i);
  Send(burst);
  EXPECT_EQ(Receive(SimLine::RX_FIFO_DEPTH), Bytes(burst.begin() + 1, burst.begin() + 1 + SimLine::RX_FIFO_DEPTH));
  EXPECT_TRUE(Receive(1, 200).empty());
  EXPECT_EQ(ChipSim::UartOverruns(chip.get()), 40u - SimLine::RX_FIFO_DEPTH);
  Send({'y'});
  EXPECT_EQ(Receive(1), Bytes{'y'});
  ChipSim::Stop(chip.get());
  std::ifstream in(options.traceFile);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("UART receive overrun: "), std::string::npos) << text;
}
