// The gps-chip-sim command as a subprocess: its option parser, the part
// list, part names in any case, a link another emulator serves, the flash
// files it refuses, keeps or fails to save, and the operating system's
// reasons in errors; gps-chip-sim-control's help.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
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

// Where a symbolic link points ("" when it is none).
std::string FileLink(const std::string& path) {
  char target[256];
  ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, size_t(n)) : "";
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
    std::string says;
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
      {"--link /nonexistent/l", 2, "cannot create the link /nonexistent/l"},
      {"-h", 0, "Usage: gps-chip-sim --link PATH [OPTION]..."},
      {"--bash-completion", 0, "--power-loss-while-busy"},
      {"--bash-completion", 0, "AM29LV160DB"},
      // Flash files it could not keep: refused before the chip starts.
      {"--link " + dir.path + "/l --flash " + dir.path, 2, "the flash file " + dir.path + " is a folder"},
      {"--link " + dir.path + "/l --flash /dev/zero", 2, "the flash file /dev/zero is not a regular file"},
      {"--link " + dir.path + "/l --flash " + dir.path + "/missing/x.bin", 2,
       "cannot save the flash file " + dir.path + "/missing/x.bin in " + dir.path + "/missing: No such file"},
      {"--link " + dir.path + "/l --flash " + dir.path + "/small.bin", 2,
       "the flash file " + dir.path + "/small.bin is 1000 bytes, but the flash holds 1048576 (--resize-flash"},
  };
  std::ofstream(dir.path + "/small.bin") << std::string(1000, '\0');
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
    return Wait();
  }
  int Wait() {
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

std::string FileText(const std::string& path) {
  std::stringstream ss;
  ss << std::ifstream(path).rdbuf();
  return ss.str();
}

// A part name in any case; a second emulator on the same link is refused
// while the first serves it, and the link is free again once it stops.
TEST(SimCommand, ALinkAnotherEmulatorServesIsRefused) {
  TempDir dir;
  std::string link = dir.path + "/ttyGPS";
  Running first("--link=" + link + " --part am29lv400bb", dir.path + "/first.txt");
  ASSERT_TRUE(first.Shows(link + " -> /dev/pts/")) << first.Text();
  Output second = RunSim("--link " + link);
  EXPECT_EQ(second.status, 2);
  EXPECT_NE(second.text.find(link + " is the link of another emulator that is still running"), std::string::npos)
      << second.text;
  EXPECT_EQ(first.Stop(), 0);
  Running third("--link " + link, dir.path + "/third.txt");
  EXPECT_TRUE(third.Shows(link + " -> /dev/pts/")) << third.Text();
  EXPECT_EQ(third.Stop(), 0);
}

// Two emulators started at the same moment on one link: one serves it,
// the other is refused, and the link and its mode socket are the first's.
TEST(SimCommand, TwoEmulatorsStartedAtOnceOnOneLinkOneIsRefused) {
  for (int round = 0; round < 5; round++) {
    TempDir dir;
    std::string link = dir.path + "/ttyGPS";
    Running a("--link " + link, dir.path + "/a.txt"), b("--link " + link, dir.path + "/b.txt");
    // Each says what became of it in one line (a line can come in parts).
    for (Running* r : {&a, &b}) {
      ASSERT_TRUE(r->Shows("\n")) << r->Text();
    }
    bool aRuns = a.Text().find(" -> /dev/pts/") != std::string::npos;
    bool bRuns = b.Text().find(" -> /dev/pts/") != std::string::npos;
    EXPECT_NE(aRuns, bRuns) << a.Text() << b.Text();
    Running& refused = aRuns ? b : a;
    Running& runs = aRuns ? a : b;
    EXPECT_NE(refused.Text().find("is the link of another emulator that is still running"), std::string::npos)
        << refused.Text();
    EXPECT_NE(runs.Text().find(std::string(" -> ") + FileLink(link)), std::string::npos) << runs.Text();
    EXPECT_EQ(refused.Wait(), 2);  // it ends by itself
    EXPECT_EQ(runs.Stop(), 0);
  }
}

// Flash files it can keep: a new one in a folder that exists, one of
// another size with --resize-flash (saved at the flash's size); a save that
// fails at exit is said and ends with status 1.
TEST(SimCommand, TheFlashFileIsSavedOrItsFailureReported) {
  struct Case {
    const char* name;
    std::string content;  // "" : no file at start
    const char* options;
    bool removeFolder;  // the folder goes while the emulator runs
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"new", "", "", false, 0, ""},
      {"resized", std::string(1000, '\x5A'), "--resize-flash", false, 0, ""},
      {"folder gone", "", "", true, 1, "cannot save the flash file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string folder = dir.path + "/keep", flash = folder + "/flash.bin";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    if (!c.content.empty()) std::ofstream(flash) << c.content;
    Running sim("--link " + dir.path + "/l --part AM29LV400BB --flash " + flash + " " + c.options,
                dir.path + "/out.txt");
    ASSERT_TRUE(sim.Shows(" -> /dev/pts/")) << sim.Text();
    if (c.removeFolder) {
      ASSERT_EQ(rmdir(folder.c_str()), 0);
    }
    EXPECT_EQ(sim.Stop(), c.status) << sim.Text();
    EXPECT_NE(sim.Text().find(c.says), std::string::npos) << sim.Text();
    if (c.status != 0) continue;
    std::string saved = FileText(flash);
    ASSERT_EQ(saved.size(), 524288u);
    EXPECT_EQ(saved.substr(0, c.content.size()), c.content);
    EXPECT_EQ(saved.find_first_not_of('\xFF', c.content.size()), std::string::npos) << "blank past the old content";
  }
}

// gps-chip-sim-control answers --help and -h with its usage and status 0.
TEST(SimControlCommand, HelpExitsZero) {
  for (const char* option : {"--help", "-h"}) {
    FILE* p = popen((std::string(GPS_CHIP_SIM_CONTROL) + " " + option + " 2>&1").c_str(), "r");
    std::string text;
    char buffer[1024];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << option << "\n" << text;
    EXPECT_NE(text.find("Usage: gps-chip-sim-control"), std::string::npos) << text;
  }
}

}  // namespace
