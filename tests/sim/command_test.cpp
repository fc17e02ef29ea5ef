// The gps-chip-sim command as a subprocess: its option parser, the part
// list, part names in any case, a link another emulator still serves, the
// flash file's size and the operating system's reasons in errors.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/scratch_dir.h"

namespace {

struct Output {
  int status;
  std::string text;  // standard output and error together
};

// Runs the command with args (shell words, all quoted by the caller) to
// the end.
Output RunSim(const std::string& args) {
  std::string command = std::string(GPS_CHIP_SIM) + " " + args + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// The test's own folder.
struct TempDir {
  TestSupport::ScratchDir folder{"sim_command"};
  std::string path = folder.Path();
};

TEST(SimCommand, RefusesWhatItCannotTakeAndSaysWhy) {
  TempDir dir;
  struct Case {
    std::string args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"--version", 0, "gps-chip-sim 1."},
      {"--list-parts", 0, "AM29LV800BB"},
      {"--bogus", 2, "unknown option '--bogus'"},
      {"--version=2", 2, "option '--version' takes no value"},
      {"--link", 2, "option '--link' needs a value"},
      {"--link " + dir.path + "/l --bus 24", 2, "option '--bus' cannot take '24'"},
      {"--link " + dir.path + "/l --part NOPE", 2, "unknown part 'NOPE'"},
      {"--part am29lv800bb", 2, "--link PATH is required"},
      {"--link " + dir.path + "/l --trace /nonexistent/trace.txt", 2,
       "cannot write the trace file /nonexistent/trace.txt: No such file or directory"},
      {"--link /nonexistent/l", 2, "cannot create the link /nonexistent/l: No such file or directory"},
  };
  for (const Case& c : cases) {
    Output o = RunSim(c.args);
    EXPECT_EQ(o.status, c.status) << c.args << "\n" << o.text;
    EXPECT_NE(o.text.find(c.says), std::string::npos) << c.args << "\n" << o.text;
  }
}

// A running emulator, its output in a file.
struct Running {
  pid_t pid;
  std::string out;
  Running(const std::string& args, const std::string& outPath) : out(outPath) {
    pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", ("exec " + std::string(GPS_CHIP_SIM) + " " + args + " >" + out + " 2>&1").c_str(),
            nullptr);
      _exit(127);
    }
  }
  std::string Text() const {
    std::stringstream ss;
    ss << std::ifstream(out).rdbuf();
    return ss.str();
  }
  bool Shows(const std::string& text) const {
    for (int i = 0; i < 500 && Text().find(text) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Text().find(text) != std::string::npos;
  }
  int Stop() {
    kill(pid, SIGINT);
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// A part name in any case; a flash file of the wrong size gives a warning;
// a second emulator on the same link is refused while the first serves it.
TEST(SimCommand, ALinkAnotherEmulatorServesIsRefused) {
  TempDir dir;
  std::string link = dir.path + "/ttyGPS", flash = dir.path + "/flash.bin";
  std::ofstream(flash) << std::string(1000, '\0');
  Running first("--link=" + link + " --part am29lv400bb --flash " + flash, dir.path + "/first.txt");
  ASSERT_TRUE(first.Shows(link + " -> /dev/pts/")) << first.Text();
  EXPECT_NE(first.Text().find("warning: " + flash + " is 1000 bytes, but the flash holds 524288"), std::string::npos)
      << first.Text();
  Output second = RunSim("--link " + link);
  EXPECT_EQ(second.status, 2);
  EXPECT_NE(second.text.find(link + " is the link of another emulator that is still running"), std::string::npos)
      << second.text;
  EXPECT_EQ(first.Stop(), 0);
  // Once the first has ended, the link is free again.
  Running third("--link " + link, dir.path + "/third.txt");
  EXPECT_TRUE(third.Shows(link + " -> /dev/pts/")) << third.Text();
  EXPECT_EQ(third.Stop(), 0);
}

}  // namespace
