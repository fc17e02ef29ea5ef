#pragma once
// The program on a pseudo-terminal of its own, as a user at a terminal
// runs it: the tests read its screen and type at its prompts.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/app/app_fixture.h"

// A program on a pseudo-terminal: it reads and writes the terminal,
// optionally with standard output sent to a file.
struct Terminal {
  int master = -1;
  pid_t pid = -1;
  std::string screen;

  Terminal(const Handheld& hh, const std::vector<std::string>& args, const std::string& stdoutFile = "",
           const TimeScales& timeScale = "0.05") {
    std::vector<std::string> env = timeScale.Env();
    env.push_back("PATH=/usr/bin:/bin");
    ProgramCall call(hh, args, env);
    pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      if (!stdoutFile.empty()) {
        int fd = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
      }
      execve(GPS_FW_UPDATE, call.argv.data(), call.envp.data());
      _exit(127);
    }
  }
  ~Terminal() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
  }
  // Reads the terminal until text has appeared or seconds have passed.
  bool WaitFor(const std::string& text, double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (screen.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[512];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return false;
      screen.append(buffer, size_t(n));
    }
    return true;
  }
  void Type(const std::string& keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size())); }
  // The exit status, reading the rest of the terminal meanwhile.
  int Finish() {
    WaitFor("\x01never", 10);
    int status = -1;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};
