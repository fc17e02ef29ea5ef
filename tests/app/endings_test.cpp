// Every way an update or a job can end early, on the emulated chip without
// a GPS mode line to reset it: a signal, a closed output, a refused frame,
// a failure after the loader answered, a power loss. Each must leave the
// chip in its boot ROM, and the plain update run next on the same chip,
// still without --gps-control, must succeed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim/chip_sim.h"
#include "tests/app/app_fixture.h"
#include "tests/support/emulated_chip.h"

namespace {

const TimeScales TIME_SCALE = OnTheEmulatedChip("1");
const uint32_t IMAGE_BYTES = 256 * 1024;

enum Output { TO_FILE, TO_PIPE_CLOSED_EARLY };

struct Ending {
  const char* name;
  std::vector<std::string> job;  // the job and its arguments; empty: the update
  const char* waitFor;           // the output that shows the moment has come ("" none)
  std::vector<int> signals;      // sent once waitFor shows, 50 ms apart
  Output output;
  ChipSim::Faults faults;
  uint8_t chipId;
  int exitStatus;
  const char* says;  // in the output ("" for a closed output)
};

ChipSim::Faults RefusedFrame() {
  ChipSim::Faults f;
  f.corruptToChip = 60000;  // inside a program request: the agent answers NAK
  return f;
}

ChipSim::Faults LostReply() {
  ChipSim::Faults f;
  f.dropFromChip = 3000;  // inside the reply to a sector checksum request: it is asked again
  return f;
}

ChipSim::Faults PowerLossWhileProgramming() {
  ChipSim::Faults f;
  f.powerLossPhase = "program";
  f.powerLossSpanNs = 500000000ull;
  f.seed = 5;
  return f;
}

ChipSim::Faults SlowErase() {
  ChipSim::Faults f;
  f.eraseHangMs = 400;
  return f;
}

const std::vector<std::string> UPDATE = {};
const std::vector<std::string> PLAIN = {"--no-compress"};

const Ending ENDINGS[] = {
    {"SigintWhileProgramming",
     PLAIN,
     "Programming:",
     {SIGINT},
     TO_FILE,
     {},
     0x30,
     130,
     "stopped by SIGINT during step B"},
    {"SigtermWhileProgramming", UPDATE, "Programming:", {SIGTERM}, TO_FILE, {}, 0x30, 143, "stopped by SIGTERM"},
    {"SighupWhileProgramming", PLAIN, "Programming:", {SIGHUP}, TO_FILE, {}, 0x30, 129, "stopped by SIGHUP"},
    {"SecondSigint",
     PLAIN,
     "Programming:",
     {SIGINT, SIGINT},
     TO_FILE,
     {},
     0x30,
     130,
     "The GPS chip is back in its boot ROM"},
    {"OutputClosed", PLAIN, "Programming:", {}, TO_PIPE_CLOSED_EARLY, {}, 0x30, 141, ""},
    {"SigintWhileReading",
     {"read", "flash.bin"},
     "Reading:",
     {SIGINT},
     TO_FILE,
     {},
     0x30,
     130,
     "stopped by SIGINT during the read"},
    {"SigintWhileErasing",
     {"erase"},
     "Erasing:",
     {SIGINT},
     TO_FILE,
     SlowErase(),
     0x30,
     130,
     "stopped by SIGINT during the erase"},
    // The refused program request is sent again and the update goes on.
    {"RefusedFrame", PLAIN, "", {}, TO_FILE, RefusedFrame(), 0x30, 0, "Update GPS firmware successfully!"},
    {"LostReply", PLAIN, "", {}, TO_FILE, LostReply(), 0x30, 0, "Update GPS firmware successfully!"},
    // A speed the 0x23 family cannot hold fails at step 3 after the loader
    // answered; the rerun at the default 115200 that the advice names
    // succeeds.
    {"SpeedTheFamilyCannotHold",
     {"--speed", "230400"},
     "",
     {},
     TO_FILE,
     {},
     0x23,
     1,
     "Failed to update GPS firmware (3)."},
    {"PowerLostWhileProgramming",
     PLAIN,
     "",
     {},
     TO_FILE,
     PowerLossWhileProgramming(),
     0x30,
     1,
     "the line to the GPS chip failed"},
};

struct Spawned {
  pid_t pid = -1;
  int pipe = -1;  // read end, for TO_PIPE_CLOSED_EARLY
};

Spawned Start(const Handheld& hh, const std::vector<std::string>& args, Output output) {
  Spawned s;
  std::string outPath = hh.root + "/first.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  int fds[2] = {-1, -1};
  if (output == TO_PIPE_CLOSED_EARLY && pipe(fds) == 0) {
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    s.pipe = fds[0];
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  }
  std::vector<std::string> env = TIME_SCALE.Env();
  env.push_back("PATH=/usr/bin:/bin");
  ProgramCall call(hh, args, env);
  if (posix_spawn(&s.pid, GPS_FW_UPDATE, &fa, nullptr, call.argv.data(), call.envp.data()) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  if (fds[1] >= 0) close(fds[1]);
  return s;
}

// Reads the pipe until text has come, then closes it; false after 30 s.
bool ReadThenClose(int fd, const std::string& text) {
  std::string seen;
  char buffer[512];
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, size_t(n));
  }
  close(fd);
  return seen.find(text) != std::string::npos;
}

bool FileShows(const std::string& path, const std::string& text) {
  for (int i = 0; i < 3000; ++i) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int WaitExit(pid_t pid) {
  int status = -1;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status) + 1000;  // killed: never a documented status
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class EveryEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(EveryEnding, LeavesTheChipInItsBootRomAndThePlainRerunSucceeds) {
  const Ending& c = GetParam();
  Handheld hh;
  Bytes image = TestImage(IMAGE_BYTES);
  WriteFile(hh.Firmware(), SRecords(image));
  ChipSim::Options options;
  options.chipId = c.chipId;
  options.faults = c.faults;
  options.flashFile = hh.root + "/old-flash.bin";
  WriteFile(options.flashFile, std::string(1024 * 1024, '\0'));  // the update and erase have sectors to erase
  TestSupport::EmulatedChip chip(options);
  ASSERT_TRUE(chip);
  std::vector<std::string> base = {"--root", hh.root, "--port", chip.Port(), "--yes"};

  std::vector<std::string> args = base;
  for (const std::string& a : c.job) args.push_back(a == "flash.bin" ? hh.root + "/flash.bin" : a);
  Spawned first = Start(hh, args, c.output);
  ASSERT_GT(first.pid, 0);
  std::string outPath = hh.root + "/first.txt";
  if (c.output == TO_PIPE_CLOSED_EARLY) {
    EXPECT_TRUE(ReadThenClose(first.pipe, c.waitFor));
  } else if (*c.waitFor) {
    EXPECT_TRUE(FileShows(outPath, c.waitFor)) << ReadFile(outPath);
  }
  for (int s : c.signals) {
    kill(first.pid, s);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(WaitExit(first.pid), c.exitStatus) << ReadFile(outPath);
  std::string out = ReadFile(outPath);
  if (c.output == TO_FILE) {
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
  // The 0x23 family gets there by its watchdog's reset, soon after the end.
  EXPECT_TRUE(TestSupport::ReachesBootRom(chip.get())) << "the chip was left past its boot ROM\n" << out;

  WriteFile(hh.Firmware(), SRecords(image));  // a successful first run took it
  RunResult again = RunProgram(hh, base, TIME_SCALE);
  EXPECT_EQ(again.status, 0) << again.output;
  TestSupport::ChipEnd end = chip.Finish();
  EXPECT_FALSE(end.guard.hit) << ChipSim::FormatGuard(end.guard);
  EXPECT_TRUE(TestSupport::Holds(end.flash, image));
}

INSTANTIATE_TEST_SUITE_P(Endings, EveryEnding, ::testing::ValuesIn(ENDINGS),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

}  // namespace
