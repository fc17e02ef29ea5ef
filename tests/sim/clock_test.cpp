// The chip's clocks: strap registers per reference clock, family identity,
// the synthesizer message and the clock switch-over that makes the UART run
// at its working rate, or at a wrong one after a wrong message.
#include "sim/chip_regs.h"
#include "sim/sim_line.h"
#include "tests/sim/sim_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The host's reading of the straps: selector in CHIP_CONFIG bits 12-13,
// then the clock code for the variant.
uint32_t HostDetectedClock(uint16_t config, uint16_t code, bool variantNonZero) {
  // Indexed by selectors 0 to 2. Selector 3 has no entry and hands the choice to the clock code: a
  // config of 0x3000 gives (0x3000 >> 12) & 3 = 3.
  const uint32_t bySelector[3] = {16369000, 24553500, 26000000};
  uint32_t selector = (config >> 12) & 3;
  if (selector < 3) return bySelector[selector];
  struct Code {
    uint16_t code;
    // The clock for variant 0 and for a non-zero variant; 0 where the code means nothing for that
    // variant.
    uint32_t hz0, hz1;
  };
  const Code codes[] = {{0, 13000000, 13000000}, {7, 0, 16369000},  {8, 0, 16800000},  {10, 16369000, 0},
                        {11, 16800000, 0},       {13, 0, 19200000}, {18, 19200000, 0}, {21, 0, 24553500},
                        {23, 0, 26000000},       {29, 24553500, 0}, {30, 0, 33600000}, {31, 26000000, 0}};
  // Only the low five bits of the code count. Code 30 gives 33600000 for a non-zero variant but 0
  // for variant 0, the same answer as a code not in the table.
  for (const Code& c : codes)
    if (c.code == (code & 0x1F)) return variantNonZero ? c.hz1 : c.hz0;
  return 0;
}

// Messages the host sends per reference clock: count 7 for variant 0,
// count 8 for a non-zero variant.
struct Message {
  uint32_t hz;
  // v0 is empty for 33.6 MHz, which has no message for variant 0, so users of the table test for
  // that first.
  Bytes v0, v1;
};

// The clock switch test picks rows by index (0, 1 and 5 for 13, 16.369 and 26 MHz), so a row added
// before those would silently change its cases.
const Message MESSAGES[] = {
    {13000000, {0x1C, 0x1E, 0xE0, 0xAE, 0xA3, 0x27, 0xDD}, {0x03, 0xCF, 0x10, 0x38, 0x02, 0x20, 0x27, 0xA0}},
    {16369000, {0x00, 0x00, 0x00, 0x0B, 0xA3, 0x27, 0xDD}, {0x03, 0xCF, 0x10, 0x38, 0x00, 0x30, 0x07, 0xA0}},
    {16800000, {0x11, 0x30, 0x46, 0x4B, 0x43, 0x27, 0xDD}, {0x03, 0xCF, 0x10, 0x38, 0x02, 0x60, 0x37, 0xA0}},
    {19200000, {0x1B, 0x0A, 0x3D, 0x89, 0xC3, 0x27, 0xDD}, {0x03, 0xCF, 0x10, 0x38, 0x02, 0x14, 0x37, 0xA0}},
    {24553500, {0x00, 0x00, 0x00, 0x07, 0xA3, 0x27, 0xDD}, {0x03, 0xCF, 0x10, 0x38, 0x00, 0x20, 0x07, 0xA0}},
    {26000000, {0x0E, 0x0F, 0x70, 0x67, 0x23, 0x27, 0xDD}, {0x03, 0xCF, 0x10, 0x38, 0x01, 0x10, 0x27, 0xA0}},
    {33600000, {}, {0x03, 0xCF, 0x10, 0x38, 0x01, 0x30, 0x37, 0xA0}},
};

}  // namespace

TEST(SimClocks, HostMessagesGiveTheWorkingFrequency) {
  for (const Message& m : MESSAGES) {
    double hz = 0;
    if (!m.v0.empty()) {
      ASSERT_TRUE(ChipRegs::DecodeSynthesizer(m.v0, false, m.hz, &hz)) << m.hz;
      // 1571424000 is 32 times the 49107000 Hz CPU clock expected after a switch, so the 200000 Hz
      // allowed here is 6250 Hz at that clock.
      EXPECT_NEAR(hz, 1571424000.0, 200000.0) << m.hz;
    }
    ASSERT_TRUE(ChipRegs::DecodeSynthesizer(m.v1, true, m.hz, &hz)) << m.hz;
    EXPECT_NEAR(hz, 1571424000.0, 200000.0) << m.hz;
    // A message in the other variant's format is not understood.
    EXPECT_FALSE(ChipRegs::DecodeSynthesizer(m.v1, false, m.hz, &hz)) << m.hz;
    if (!m.v0.empty()) {
      EXPECT_FALSE(ChipRegs::DecodeSynthesizer(m.v0, true, m.hz, &hz)) << m.hz;
    }
  }
}

TEST(SimClocks, StrapsGiveTheHostTheReferenceClock) {
  for (const Message& m : MESSAGES) {
    for (uint8_t family : {uint8_t(0x30), uint8_t(0x35)}) {
      for (int variant : {0, 1}) {
        // Family 0x35 counts as non-zero whatever its variant, so only 0x30 with variant 0 takes
        // the other column.
        bool nonZero = family != 0x30 || variant != 0;
        if (!nonZero && m.v0.empty()) continue;
        SCOPED_TRACE(testing::Message() << m.hz << " family " << int(family) << " variant " << variant);
        ChipRegs::State s;
        std::string error;
        // With -1 for both straps Init picks them from the reference clock; the host's reading
        // below must lead back to the same clock.
        ASSERT_TRUE(ChipRegs::Init(s, family, m.hz, -1, -1, variant, 0, 16, &error)) << error;
        EXPECT_EQ(ChipRegs::VariantNonZero(s), nonZero);
        EXPECT_EQ(HostDetectedClock(s.config, s.clockCode, nonZero), m.hz);
      }
    }
  }
  ChipRegs::State s;
  std::string error;
  // No clock code stands for 33.6 MHz with variant 0, so Init has to refuse it. Straps given
  // outright are accepted for the same clock and kept as they are, even though the host would read
  // code 31 as 26 MHz.
  EXPECT_FALSE(ChipRegs::Init(s, 0x30, 33600000, -1, -1, 0, 0, 16, &error));
  EXPECT_TRUE(ChipRegs::Init(s, 0x30, 33600000, 0x3000, 31, 0, 0, 16, &error)) << error;
  EXPECT_EQ(s.config, 0x3000);
  EXPECT_EQ(s.clockCode, 31);
}

TEST(SimClocks, EachFamilyIsFoundByBothDetections) {
  for (uint8_t family : {0x20, 0x22, 0x23, 0x30, 0x35}) {
    SCOPED_TRACE(int(family));
    ChipRegs::State s;
    std::string error;
    ASSERT_TRUE(ChipRegs::Init(s, family, 26000000, -1, -1, 0, 0, 16, &error)) << error;
    // Looks at the low byte of one ID register, then at the whole 16 bits of the other. Families
    // 0x20, 0x22 and 0x35 match neither and give 0.
    uint8_t loader = (ChipRegs::Read(s, ChipRegs::CHIP_ID_30, 2) & 0xFF) == 0x30 ? 0x30
                     : ChipRegs::Read(s, ChipRegs::CHIP_ID_23, 2) == 0x0023      ? 0x23
                                                                                 : 0;
    EXPECT_EQ(loader, family == 0x30 || family == 0x23 ? family : 0);
    // Here the boot ROM's word decides which ID register is read and how wide, and the low byte
    // must name each of the five families.
    uint32_t agent = s.bootRomWord == 0xE59F0010   ? ChipRegs::Read(s, ChipRegs::CHIP_ID_30, 4)
                     : s.bootRomWord == 0xE59F0014 ? ChipRegs::Read(s, ChipRegs::CHIP_ID_30, 2)
                                                   : ChipRegs::Read(s, ChipRegs::CHIP_ID_23, 2);
    EXPECT_EQ(agent & 0xFF, family);
  }
}

TEST_F(SimChip, ClockSwitchRunsTheUartAtItsWorkingRateOnlyAfterTheRightMessage) {
  struct Case {
    const char* name;
    int variant;
    uint32_t refHz;
    Bytes message;
    bool locked;
  };
  // The last case is the 26 MHz message for variant 1 with its seventh byte changed from 0x27 to
  // 0x2B.
  const Case cases[] = {
      {"variant 0, 26 MHz", 0, 26000000, MESSAGES[5].v0, true},
      {"variant 1, 26 MHz", 1, 26000000, MESSAGES[5].v1, true},
      {"variant 0, 16.369 MHz", 0, 16369000, MESSAGES[1].v0, true},
      {"message for another clock", 0, 26000000, MESSAGES[0].v0, false},
      {"other variant's format", 0, 26000000, MESSAGES[5].v1, false},
      {"divider off", 1, 26000000, {0x03, 0xCF, 0x10, 0x38, 0x01, 0x10, 0x2B, 0xA0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChipSim::Options options;
    options.variant = c.variant;
    options.refClockHz = c.refHz;
    Boot(options);
    Upload("sim_clock");
    // The request is nine bytes for either format: the count, the message, and zeros to fill up. A
    // 7-byte message goes out as 07, its seven bytes and one 00.
    Bytes request(9, 0x00);
    request[0] = uint8_t(c.message.size());
    std::copy(c.message.begin(), c.message.end(), request.begin() + 1);
    Send(request);
    Send({'a'});
    Bytes got = Receive(1, 500);
    // Holds for the wrong messages too, which shows that they arrived intact and that their
    // content is what keeps the UART off its rate.
    EXPECT_EQ(ChipSim::SynthesizerMessage(chip.get()), c.message);
    if (c.locked) {
      EXPECT_EQ(got, Bytes{'b'});
      // Integer division: 49107000 / 1280 gives 38364, about 0.1% below 38400 and near enough for
      // the echo to be read.
      EXPECT_EQ(ChipSim::UartBaud(chip.get()), 49107000u / 1280);
      EXPECT_EQ(ChipSim::CpuClockHz(chip.get()), 49107000u);
    } else {
      // Passes for silence as well as for a garbled byte.
      EXPECT_NE(got, Bytes{'b'});
      EXPECT_FALSE(SimLine::RatesMatch(ChipSim::UartBaud(chip.get()), 38400));
    }
    // Called by hand to end each case before the next Boot; gtest calls it once more after the
    // test, so it has to bear a second call.
    TearDown();
  }
}

TEST_F(SimChip, Family23RunsItsUartFromTheWorkingClockFromTheStart) {
  ChipSim::Options options;
  options.chipId = 0x23;
  Boot(options);
  // Checked before any synthesizer message is sent. The divisor is 1279 here and not 1280, giving
  // 38394 baud.
  EXPECT_EQ(ChipSim::UartBaud(chip.get()), 49107000u / 1279);
  Upload("sim_echo");
  Send({'a'});
  EXPECT_EQ(Receive(1), Bytes{'b'});
}
