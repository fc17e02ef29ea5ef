#pragma once
// The Wine tests' rig: Windows programs run under Wine in the session of
// scripts/wine-session, COM ports of the prefix linked to pseudo-terminals,
// the emulated chip (tests/support/emulated_chip.h) on one of them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/app_fixture.h"
#include "tests/support/emulated_chip.h"

extern char** environ;

namespace WineRig {

typedef std::chrono::steady_clock Clock;

inline std::string Prefix() {
  const char* p = std::getenv("WINEPREFIX");
  return p ? p : "";
}

// Takes the Wine session's environment (NAME=value lines written by
// scripts/wine-session start) into this process, for every Wine process it
// starts; fails the test when there is no session.
inline ::testing::AssertionResult SessionReady() {
  std::istringstream in(ReadFile(WINE_SESSION));
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
  }
  if (Prefix().empty() || !std::getenv("DISPLAY")) {
    return ::testing::AssertionFailure() << "no Wine session: " << WINE_SESSION << " is missing";
  }
  return ::testing::AssertionSuccess();
}

// The Windows form of a Linux path (Wine's Z: drive).
inline std::string WindowsPath(const std::string& path) {
  std::string w = "Z:" + path;
  for (char& c : w) {
    if (c == '/') c = '\\';
  }
  return w;
}

inline std::string ComLink(const std::string& port) {
  std::string lower = port;
  for (char& c : lower) c = char(std::tolower(c));
  return Prefix() + "/dosdevices/" + lower;
}

inline void Unlink(const std::string& path) {
  unlink(path.c_str());
}

struct Process {
  pid_t pid = -1;
};

// Starts argv with extra environment entries, stdin from /dev/null and
// stdout and stderr into outPath.
inline Process Start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                     const std::string& outPath) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  Process p;
  if (posix_spawnp(&p.pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) p.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return p;
}

// The exit status, or -1 when the process had to be killed after timeout.
inline int Wait(Process* p, double timeoutSeconds) {
  if (p->pid < 0) return -1;
  Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
  int status = 0;
  for (;;) {
    pid_t r = waitpid(p->pid, &status, WNOHANG);
    if (r == p->pid) break;
    if (Clock::now() > end) {
      kill(p->pid, SIGKILL);
      waitpid(p->pid, &status, 0);
      p->pid = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  p->pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::vector<std::string> WineCommand(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"wine", std::string(WIN32_BIN) + "/" + exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

struct RunResult {
  int status;
  std::string output;
};

inline RunResult RunWine(const std::string& exe, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, const std::string& outPath, double timeout = 60) {
  Process p = Start(WineCommand(exe, args), env, outPath);
  int status = Wait(&p, timeout);
  return {status, ReadFile(outPath)};
}

// A pseudo-terminal whose far end stands for the prefix's port: the test
// holds the master; the link goes when the terminal is closed.
struct Pty {
  int master = -1;
  int slave = -1;  // kept open so that the line never hangs up
  std::string link;

  explicit Pty(const std::string& port) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    std::string name = ptsname(master);
    slave = open(name.c_str(), O_RDWR | O_NOCTTY);
    termios t;
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    link = ComLink(port);
    Unlink(link);
    if (symlink(name.c_str(), link.c_str()) != 0) link.clear();
  }
  ~Pty() {
    if (!link.empty()) Unlink(link);
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  bool Ready() const { return master >= 0 && !link.empty(); }

  // Reads exactly n bytes within the time limit; fewer when it passes.
  std::string Read(size_t n, double seconds = 10) {
    std::string got;
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (got.size() < n && Clock::now() < end) {
      char buf[512];
      fcntl(master, F_SETFL, O_NONBLOCK);
      ssize_t r = read(master, buf, std::min(sizeof buf, n - got.size()));
      if (r > 0) {
        got.append(buf, size_t(r));
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got;
  }
  void Write(const std::string& bytes) { ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
};

// The emulated chip on the prefix's port: its line is linked there, and
// the link goes with the chip.
inline ChipSim::Options OnPort(const std::string& port, const ChipSim::Faults& faults = ChipSim::Faults()) {
  ChipSim::Options options;
  options.linkPath = ComLink(port);
  options.faults = faults;
  return options;
}

// A private folder for one test's files.
struct Scratch {
  TestSupport::ScratchDir folder{"wine"};
  std::string dir = folder.Path();
  std::string Path(const std::string& name) const { return folder.File(name); }
};

}  // namespace WineRig
