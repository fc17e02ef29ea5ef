// The whole system: the gps-fw-update program, with the loader and agent it
// carries, against the emulated chip, from the firmware file to the flash
// content, including the failures a real chip can produce.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "app_fixture.h"
#include "sim/chip_sim.h"

namespace {

constexpr uint32_t IMAGE_BYTES = 100 * 1024;
constexpr uint32_t ERASE_LIMIT = 0x80000;
// The chip does its work in virtual time, but the host's time-outs run on
// the wall clock: scaled less than the other program tests, so that a busy
// machine still answers well within them.
const char TIME_SCALE[] = "0.2";

struct Case {
  const char* name;
  const char* part;
  int busWidth;
  uint8_t chipId;
  uint32_t refClockHz;
  int variant;
  bool oldContent;  // the flash holds zeros before the update
  ChipSim::Faults faults;
  int exitStatus;
  const char* message;
  const char* detail;
};

ChipSim::Faults EraseFails() {
  ChipSim::Faults f;
  f.eraseFails = true;
  return f;
}

ChipSim::Faults StuckBit() {
  ChipSim::Faults f;
  f.stuck = true;
  f.stuckAddress = 0x1000;
  f.stuckMask = 0x0001;
  return f;
}

const char SUCCESS[] = "Update GPS firmware successfully!";

const Case CASES[] = {
    {"BlankFlash", "AM29LV800BB", 16, 0x30, 26000000, 0, false, {}, 0, SUCCESS, ""},
    {"OldContentIsErasedUpToTheLimit", "AM29LV800BB", 16, 0x30, 26000000, 0, true, {}, 0, SUCCESS, ""},
    {"TwoChipsOnA32BitBus", "AM29LV160DB", 32, 0x30, 26000000, 0, true, {}, 0, SUCCESS, ""},
    {"LockedStatusRegisterPart", "28F800C3B", 16, 0x30, 26000000, 0, true, {}, 0, SUCCESS, ""},
    {"ChipFamily23", "AM29LV400BB", 16, 0x23, 26000000, 0, true, {}, 0, SUCCESS, ""},
    {"ClockCodeDetection", "MX29LV160BB", 16, 0x30, 19200000, 1, false, {}, 0, SUCCESS, ""},
    {"EraseFails", "AM29LV800BB", 16, 0x30, 26000000, 0, true, EraseFails(), 1,
     "Failed to update GPS firmware (8).", "FLASH_ERR_ERASE (3)"},
    {"StuckBit", "AM29LV800BB", 16, 0x30, 26000000, 0, false, StuckBit(), 1,
     "Failed to update GPS firmware (B).", "FLASH_ERR_PROGRAM (4)"},
    {"NoFlash", "ram", 16, 0x30, 26000000, 0, false, {}, 1, "Failed to update GPS firmware (5).",
     "FLASH_ERR_NO_FLASH (5)"},
};

class OnTheEmulatedChip : public ::testing::TestWithParam<Case> {};

TEST_P(OnTheEmulatedChip, UpdatesOrFailsAtTheRightStep) {
  const Case& c = GetParam();
  Handheld hh;
  Bytes image = TestImage(IMAGE_BYTES);
  WriteFile(hh.Firmware(), SRecords(image));
  ChipSim::Options options;
  options.part = c.part;
  options.busWidth = c.busWidth;
  options.chipId = c.chipId;
  options.refClockHz = c.refClockHz;
  options.variant = c.variant;
  options.faults = c.faults;
  if (c.oldContent) {
    options.flashFile = hh.root + "/flash.bin";
    WriteFile(options.flashFile, std::string(4 * 1024 * 1024, '\0'));
  }
  std::string error;
  ChipSim::Chip* chip = ChipSim::Create(options, &error);
  ASSERT_NE(chip, nullptr) << error;
  ChipSim::Start(chip);
  RunResult r = RunProgram(hh, {"--root", hh.root, "--port", ChipSim::HostPath(chip), "--yes"}, TIME_SCALE);
  ChipSim::GuardReport guard = ChipSim::Guard(chip);
  Bytes flash = ChipSim::FlashContent(chip);
  ChipSim::Stop(chip);
  ChipSim::Destroy(chip);

  EXPECT_FALSE(guard.hit) << ChipSim::FormatGuard(guard);
  EXPECT_EQ(r.status, c.exitStatus) << r.output;
  EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(c.detail), std::string::npos) << r.output;
  EXPECT_EQ(Handheld::Exists(hh.Firmware()), c.exitStatus != 0);
  if (c.exitStatus != 0) return;
  ASSERT_GE(flash.size(), ERASE_LIMIT);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "the flash does not hold the image";
  // Old content is erased sector by sector below the erase limit and kept
  // above it.
  uint8_t rest = c.oldContent ? 0x00 : 0xFF;
  EXPECT_EQ(std::count(flash.begin() + IMAGE_BYTES, flash.begin() + ERASE_LIMIT, 0xFF), ERASE_LIMIT - IMAGE_BYTES);
  EXPECT_EQ(std::count(flash.begin() + ERASE_LIMIT, flash.end(), rest), flash.size() - ERASE_LIMIT);
}

INSTANTIATE_TEST_SUITE_P(Updates, OnTheEmulatedChip, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
