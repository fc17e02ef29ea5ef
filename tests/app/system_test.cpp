// The whole system: the gps-fw-update program, with the loader and agent it
// carries, against the emulated chip, from the firmware file to the flash
// content, including the failures a real chip can produce. As on the
// handheld, the chip starts in normal running where the cases say so, and
// the program switches it into update mode (and back) through the GPS mode
// line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "sim/chip_sim.h"
#include "tests/app/app_fixture.h"
#include "tests/support/emulated_chip.h"

namespace {

constexpr uint32_t IMAGE_BYTES = 100 * 1024;
constexpr uint32_t ERASE_LIMIT = 0x80000;
// The program's fixed waits halved, the line's time-outs as the emulated
// chip needs them.
const TimeScales TIME_SCALE = OnTheEmulatedChip("0.5");

// What the flash holds before the update.
enum OldContent { BLANK, ZEROS, ZEROS_BELOW_LIMIT };

struct Case {
  const char* name;
  const char* part;
  int busWidth;
  uint8_t chipId;
  uint32_t refClockHz;
  int variant;
  OldContent old;
  ChipSim::Faults faults;
  int exitStatus;
  const char* message;
  const char* detail;
  const char* plain = "";  // the command line's plain sentence
  uint32_t imageBytes = IMAGE_BYTES;
  bool flashUnchanged = false;  // a refusal before anything was erased
};

ChipSim::Faults EraseFails() {
  ChipSim::Faults f;
  f.eraseFails = true;
  return f;
}

// The test image has 0xED at 0x1234: bit 1 cannot be programmed to 0 there.
ChipSim::Faults StuckBit() {
  ChipSim::Faults f;
  f.stuck = true;
  f.stuckAddress = 0x1234;
  f.stuckMask = 0x0002;
  return f;
}

const char SUCCESS[] = "Update GPS firmware successfully!";

const Case CASES[] = {
    {"BlankFlash", "AM29LV800BB", 16, 0x30, 26000000, 0, BLANK, {}, 0, SUCCESS, ""},
    {"OldContentIsErasedUpToTheLimit", "AM29LV800BB", 16, 0x30, 26000000, 0, ZEROS, {}, 0, SUCCESS, ""},
    {"TwoChipsOnA32BitBus", "AM29LV160DB", 32, 0x30, 26000000, 0, ZEROS, {}, 0, SUCCESS, ""},
    {"LockedStatusRegisterPart", "28F800C3B", 16, 0x30, 26000000, 0, ZEROS, {}, 0, SUCCESS, ""},
    {"ChipFamily23", "AM29LV400BB", 16, 0x23, 26000000, 0, ZEROS, {}, 0, SUCCESS, ""},
    {"ClockCodeDetection", "MX29LV160BB", 16, 0x30, 19200000, 1, BLANK, {}, 0, SUCCESS, ""},
    {"EraseFails", "AM29LV800BB", 16, 0x30, 26000000, 0, ZEROS, EraseFails(), 1, "Failed to update GPS firmware (8).",
     "FLASH_ERR_ERASE (3)",
     "step 8 failed: a sector did not erase; the flash is partly erased. Try: try again; if it fails at the same "
     "sector, the flash part is faulty."},
    {"StuckBit", "AM29LV800BB", 16, 0x30, 26000000, 0, BLANK, StuckBit(), 1, "Failed to update GPS firmware (B).",
     "FLASH_ERR_PROGRAM (4); the first offset that did not take the data is 0x00001234 (reads 0xEF, the image has "
     "0xED)",
     "step B failed: the flash did not take the data; the flash holds part of the new image."},
    {"NoFlash",
     "ram",
     16,
     0x30,
     26000000,
     0,
     BLANK,
     {},
     1,
     "Failed to update GPS firmware (5).",
     "FLASH_ERR_NO_FLASH (5)",
     "step 5 failed: no flash part was found, or not one the agent knows"},
    // An image larger than the flash is refused right after identification.
    {"ImageLargerThanTheFlash",
     "AM29LV400BB",
     16,
     0x30,
     26000000,
     0,
     ZEROS,
     {},
     1,
     "Failed to update GPS firmware (5).",
     "the image is 614400 bytes; the AM29LV400BB holds 512 KiB",
     "step 5 failed: the image is larger than the identified flash; the flash was not touched.",
     600 * 1024,
     true},
    {"ImageLargerThanTwoChips",
     "AM29LV400BB",
     32,
     0x30,
     26000000,
     0,
     ZEROS,
     {},
     1,
     "Failed to update GPS firmware (5).",
     "the image is 1153433 bytes; 2 AM29LV400BB devices hold 1 MiB",
     "",
     1153433,
     true},
    // Past the erase limit: over old content nothing is erased; over flash
    // that is blank above the limit the update goes through.
    {"PastTheLimitOverOldContent",
     "AM29LV800BB",
     16,
     0x30,
     26000000,
     0,
     ZEROS,
     {},
     1,
     "Failed to update GPS firmware (6).",
     "the flash from 0x80000 (the end of the sectors below the erase limit",
     "step 6 failed: the image reaches past the erase limit (0x80000) over flash that is not blank there",
     600 * 1024,
     true},
    {"PastTheLimitOverBlankFlash",
     "AM29LV800BB",
     16,
     0x30,
     26000000,
     0,
     ZEROS_BELOW_LIMIT,
     {},
     0,
     SUCCESS,
     "",
     "",
     600 * 1024},
};

// A chip in normal running whose mode line the program drives.
ChipSim::Options InNormalRunning(const Handheld& hh, ChipSim::Options options = {}) {
  options.startInUpdateMode = false;
  options.modeSocket = hh.root + "/gps.mode";
  return options;
}

// The program against the chip, with the handheld's fixed sequence (--full);
// with gpsControl it switches the GPS mode through gps-chip-sim-control, as
// the handheld's platform does.
RunResult Update(const Handheld& hh, const ChipSim::Options& options, const TestSupport::EmulatedChip& chip,
                 const TimeScales& timeScale = TIME_SCALE, bool gpsControl = true) {
  std::vector<std::string> args = {"--root", hh.root, "--port", chip.Port(), "--yes", "--full"};
  if (!gpsControl) return RunProgram(hh, args, timeScale);
  args.insert(args.end(), {"--gps-control", GPS_CHIP_SIM_CONTROL});
  return RunProgram(hh, args, timeScale, false, {"GPS_CHIP_SIM_MODE_SOCKET=" + options.modeSocket});
}

// The flash file for old content: the part's size or more, zeros where
// old content lies.
std::string OldFlash(OldContent old) {
  std::string flash(4 * 1024 * 1024, '\0');
  if (old == ZEROS_BELOW_LIMIT) std::fill(flash.begin() + ERASE_LIMIT, flash.end(), '\xFF');
  return flash;
}

// The ending every update of the tables checks: the chip ran clean, the
// program exited with exitStatus and said each of texts, and after a
// success the flash holds the image.
void ExpectUpdateEnded(const RunResult& r, const TestSupport::ChipEnd& end, int exitStatus,
                       std::initializer_list<const char*> texts, const Bytes& image) {
  TestSupport::ExpectCleanEnd(end);
  EXPECT_EQ(r.status, exitStatus) << r.output;
  for (const char* text : texts) {
    EXPECT_NE(r.output.find(text), std::string::npos) << text << " in\n" << r.output;
  }
  if (exitStatus == 0) {
    EXPECT_TRUE(TestSupport::Holds(end.flash, image));
  }
}

class OnTheEmulatedChip : public ::testing::TestWithParam<Case> {};

TEST_P(OnTheEmulatedChip, UpdatesOrFailsAtTheRightStep) {
  const Case& c = GetParam();
  Handheld hh;
  Bytes image = TestImage(c.imageBytes);
  WriteFile(hh.Firmware(), SRecords(image));
  ChipSim::Options options = InNormalRunning(hh);
  options.part = c.part;
  options.busWidth = c.busWidth;
  options.chipId = c.chipId;
  options.refClockHz = c.refClockHz;
  options.variant = c.variant;
  options.faults = c.faults;
  if (c.old != BLANK) {
    options.flashFile = hh.root + "/flash.bin";
    WriteFile(options.flashFile, OldFlash(c.old));
  }
  TestSupport::EmulatedChip chip;
  ASSERT_TRUE(chip.Create(options, false));
  Bytes before = chip.Flash();
  chip.Start();
  RunResult r = Update(hh, options, chip, TIME_SCALE);
  TestSupport::ChipEnd end = chip.Finish();

  ExpectUpdateEnded(r, end, c.exitStatus, {c.message, c.detail, c.plain}, image);
  EXPECT_EQ(Handheld::Exists(hh.Firmware()), c.exitStatus != 0);
  // Switched back to normal running however the update ends: a failed one
  // too ends its connection and leaves the GPS update mode.
  EXPECT_TRUE(end.inNormalRunning);
  if (c.exitStatus == 0) {
    EXPECT_NE(r.output.find("The GPS chip was switched back to its normal mode"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("battery"), std::string::npos) << r.output;
  }
  if (c.flashUnchanged) {
    EXPECT_TRUE(end.flash == before) << "the flash was touched";
  }
  if (c.exitStatus != 0) return;
  const Bytes& flash = end.flash;
  ASSERT_GE(flash.size(), ERASE_LIMIT);
  // Old content is erased sector by sector below the erase limit and kept
  // above it.
  uint8_t rest = c.old == ZEROS ? 0x00 : 0xFF;
  if (c.imageBytes < ERASE_LIMIT) {
    EXPECT_EQ(std::count(flash.begin() + c.imageBytes, flash.begin() + ERASE_LIMIT, 0xFF), ERASE_LIMIT - c.imageBytes);
  }
  size_t above = std::max<size_t>(ERASE_LIMIT, c.imageBytes);
  EXPECT_EQ(size_t(std::count(flash.begin() + above, flash.end(), rest)), flash.size() - above);
}

INSTANTIATE_TEST_SUITE_P(Updates, OnTheEmulatedChip, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A running update, its output in a file.
struct Running {
  pid_t pid = -1;
  std::string outPath;
};

Running StartProgram(const Handheld& hh, const std::string& name, const std::vector<std::string>& args,
                     const TimeScales& timeScale = TIME_SCALE) {
  Running run;
  run.outPath = hh.root + "/" + name + ".txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, run.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<std::string> env = timeScale.Env();
  env.push_back("PATH=/usr/bin:/bin");
  ProgramCall call(hh, args, env);
  if (posix_spawn(&run.pid, GPS_FW_UPDATE, &fa, nullptr, call.argv.data(), call.envp.data()) != 0) run.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return run;
}

int Wait(Running* run) {
  int status = -1;
  waitpid(run->pid, &status, 0);
  run->pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits until the output holds text; false after 30 s.
bool OutputShows(const Running& run, const std::string& text) {
  for (int i = 0; i < 3000; ++i) {
    if (ReadFile(run.outPath).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// SIGINT while the flash is being programmed: the update stops at the next
// exchange, sends the chip back to its boot ROM and says what the flash
// holds; a second run on the same chip, not reset, then succeeds.
TEST(Interruption, SigintWhileProgrammingThenASecondRunSucceeds) {
  Handheld hh;
  Bytes image = TestImage(400 * 1024);
  std::string firmware = hh.root + "/image.s";
  WriteFile(firmware, SRecords(image));
  std::string gpsLog = hh.root + "/gps.log";
  std::string control = hh.root + "/gps-control";
  WriteFile(control, "#!/bin/sh\necho \"$1\" >> '" + gpsLog + "'\n");
  chmod(control.c_str(), 0755);
  ChipSim::Options options;
  TestSupport::EmulatedChip chip(options);
  ASSERT_TRUE(chip);
  std::vector<std::string> args = {"--root", hh.root,         "--port", chip.Port(), "--firmware",
                                   firmware, "--gps-control", control,  "--yes"};
  Running first = StartProgram(hh, "first", args);
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(OutputShows(first, "Programming")) << ReadFile(first.outPath);
  kill(first.pid, SIGINT);
  EXPECT_EQ(Wait(&first), 130) << ReadFile(first.outPath);
  std::string out = ReadFile(first.outPath);
  EXPECT_NE(out.find("stopped by SIGINT during step B (program the image chunk by chunk from flash offset 0); the "
                     "flash holds part of the new image. The GPS chip is back in its boot ROM"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Failed to update"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(gpsLog), "1\n0\n");  // the update mode was left
  Bytes partial = chip.Flash();
  EXPECT_FALSE(std::equal(image.begin(), image.end(), partial.begin())) << "it was not stopped part way";

  RunResult second = RunProgram(hh, args, TIME_SCALE);
  EXPECT_EQ(second.status, 0) << second.output;
  Bytes flash = chip.Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "the flash does not hold the image";
  EXPECT_FALSE(ChipSim::Guard(chip.get()).hit);
}

// Two boards at once, each on its own port: both updates run side by side
// and each flash holds its own image.
TEST(ManyBoards, TwoUpdatesOnTwoPortsAtOnce) {
  Handheld hh;
  ChipSim::Options a, b;
  b.part = "AM29LV400BB";
  TestSupport::EmulatedChip chipA(a), chipB(b);
  ASSERT_TRUE(chipA && chipB);
  Bytes imageA = TestImage(64 * 1024), imageB = TestImage(80 * 1024);
  for (uint8_t& x : imageB) x = uint8_t(~x);
  WriteFile(hh.root + "/a.s", SRecords(imageA));
  WriteFile(hh.root + "/b.s", SRecords(imageB));
  Running runA = StartProgram(
      hh, "a", {"--port", chipA.Port(), "--firmware", hh.root + "/a.s", "--root", hh.root, "--yes"}, TIME_SCALE);
  Running runB = StartProgram(
      hh, "b", {"--port", chipB.Port(), "--firmware", hh.root + "/b.s", "--root", hh.root, "--yes"}, TIME_SCALE);
  // Both are under way before either ends.
  EXPECT_TRUE(OutputShows(runA, "Programming") && OutputShows(runB, "Programming"));
  EXPECT_EQ(ReadFile(runA.outPath).find("successfully"), std::string::npos);
  EXPECT_EQ(Wait(&runA), 0) << ReadFile(runA.outPath);
  EXPECT_EQ(Wait(&runB), 0) << ReadFile(runB.outPath);
  Bytes flashA = chipA.Flash(), flashB = chipB.Flash();
  EXPECT_TRUE(std::equal(imageA.begin(), imageA.end(), flashA.begin()));
  EXPECT_TRUE(std::equal(imageB.begin(), imageB.end(), flashB.begin()));
}
// Raised line speeds and compressed programming. Images of three kinds:
// random bytes (compression does not pay: programmed plain), real ARM
// machine code and data (the chip toolchain's libgcc archive) and a short
// image padded with 0xFF; both of the latter go compressed.
enum ImageKind { RANDOM, MACHINE_CODE, PADDED };
constexpr uint32_t KIND_IMAGE_BYTES = 96 * 1024;
constexpr uint32_t PADDED_DATA_BYTES = 6000;

Bytes RandomBytes(uint32_t n) {
  Bytes b(n);
  uint32_t x = 2463534242u;
  for (uint8_t& v : b) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v = uint8_t(x >> 8);
  }
  return b;
}

Bytes KindImage(ImageKind kind) {
  if (kind == RANDOM) return RandomBytes(KIND_IMAGE_BYTES);
  if (kind == PADDED) {
    Bytes b = RandomBytes(PADDED_DATA_BYTES);
    b.resize(KIND_IMAGE_BYTES, 0xFF);
    return b;
  }
  std::ifstream in(LIBGCC_PATH, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  b.resize(KIND_IMAGE_BYTES);
  return b;
}

struct LineCase {
  const char* name;
  uint8_t chipId;
  ImageKind kind;
  std::vector<std::string> options;
  int exitStatus;
  const char* expected;  // in the output
  bool compressed;       // the summary says so
};

const LineCase LINE_CASES[] = {
    {"Family30At230400Compressed", 0x30, MACHINE_CODE, {"--speed", "230400"}, 0, "KiB on the line (compressed)", true},
    {"Family30At460800Compressed", 0x30, MACHINE_CODE, {"--speed", "460800"}, 0, "KiB on the line (compressed)", true},
    {"Family30At460800Padded", 0x30, PADDED, {"--speed", "460800"}, 0, "KiB on the line (compressed)", true},
    {"Family30At460800RandomAsStoredBlocks",
     0x30,
     RANDOM,
     {"--speed", "460800"},
     0,
     "KiB on the line (compressed)",
     true},
    {"Family30At500000NotNamedByTermios",
     0x30,
     MACHINE_CODE,
     {"--speed", "500000"},
     0,
     "KiB on the line (compressed)",
     true},
    {"Family30At57600", 0x30, MACHINE_CODE, {"--speed", "57600", "--no-compress"}, 0, "KiB on the line.", false},
    {"NoCompress", 0x30, MACHINE_CODE, {"--speed", "460800", "--no-compress"}, 0, "Programmed 96 KiB, ", false},
    {"Family23At115200Compressed", 0x23, MACHINE_CODE, {}, 0, "KiB on the line (compressed)", true},
    {"Family23At57600", 0x23, PADDED, {"--speed", "57600"}, 0, "KiB on the line (compressed)", true},
    {"Family23RefusesAt230400",
     0x23,
     MACHINE_CODE,
     {"--speed", "230400"},
     1,
     "ERR_SPEED (106) while switching the line speed: the UART of chip family 0x23 would run at 236091 baud",
     false},
    {"NoFamilyHolds921600",
     0x30,
     MACHINE_CODE,
     {"--speed", "921600"},
     2,
     "nearest speeds that work: family 0x23: 115200; other families: 460800",
     false},
};

class LineSpeeds : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineSpeeds, UpdateAtTheSpeedAndFormAsked) {
  const LineCase& c = GetParam();
  Handheld hh;
  Bytes image = KindImage(c.kind);
  WriteFile(hh.Firmware(), SRecords(image));
  ChipSim::Options options;
  options.chipId = c.chipId;
  TestSupport::EmulatedChip chip(options);
  ASSERT_TRUE(chip);
  // The fixed sequence's programming pass (--full), whose form is asked.
  std::vector<std::string> args = {"--root", hh.root, "--port", chip.Port(), "--yes", "--full"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  RunResult r = RunProgram(hh, args, TIME_SCALE);
  ExpectUpdateEnded(r, chip.Finish(), c.exitStatus, {c.expected}, image);
  EXPECT_EQ(r.output.find("(compressed)") != std::string::npos, c.compressed) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Speeds, LineSpeeds, ::testing::ValuesIn(LINE_CASES),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(OnTheEmulatedChipInNormalRunning, WithoutTheGpsControlTheUpdateFailsAtStep3) {
  Handheld hh;
  WriteFile(hh.Firmware(), SRecords(TestImage(4096)));
  ChipSim::Options options = InNormalRunning(hh);
  TestSupport::EmulatedChip chip(options);
  ASSERT_TRUE(chip);
  RunResult r = Update(hh, options, chip, TIME_SCALE, false);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Failed to update GPS firmware (3)."), std::string::npos) << r.output;
  EXPECT_TRUE(chip.Finish().inNormalRunning);
}

// A run that failed or was cut short leaves the chip in its loader or agent
// (or, after a power loss, in its boot ROM): the next run, on the same chip
// and without restarting the emulator, switches the mode line and succeeds.
struct Rerun {
  const char* name;
  ChipSim::Faults faults;
  const char* firstMessage;
};

ChipSim::Faults CorruptedProgramRequest() {
  ChipSim::Faults f;
  f.corruptToChip = 60000;  // past the loader and the agent: inside a program request of the image
  return f;
}

ChipSim::Faults PowerLossWhileProgramming() {
  ChipSim::Faults f;
  f.powerLossPhase = "program";
  f.powerLossSpanNs = 3000000000ull;
  f.seed = 3;
  return f;
}

const Rerun RERUNS[] = {
    {"FailedAtB", CorruptedProgramRequest(), "Failed to update GPS firmware (B)."},
    {"PowerLostWhileProgramming", PowerLossWhileProgramming(), "Failed to update GPS firmware (B)."},
};

class AfterAFailedRun : public ::testing::TestWithParam<Rerun> {};

TEST_P(AfterAFailedRun, TheNextRunOnTheSameChipSucceeds) {
  const Rerun& c = GetParam();
  Handheld hh;
  Bytes image = RandomBytes(IMAGE_BYTES);  // goes plain: the program requests carry every byte
  WriteFile(hh.Firmware(), SRecords(image));
  ChipSim::Options options = InNormalRunning(hh);
  options.faults = c.faults;
  TestSupport::EmulatedChip chip(options);
  ASSERT_TRUE(chip);
  RunResult first = Update(hh, options, chip);
  EXPECT_EQ(first.status, 1) << first.output;
  EXPECT_NE(first.output.find(c.firstMessage), std::string::npos) << first.output;
  RunResult again = Update(hh, options, chip);
  ExpectUpdateEnded(again, chip.Finish(), 0, {SUCCESS}, image);
}

INSTANTIATE_TEST_SUITE_P(Reruns, AfterAFailedRun, ::testing::ValuesIn(RERUNS),
                         [](const ::testing::TestParamInfo<Rerun>& info) { return std::string(info.param.name); });

}  // namespace
