#pragma once
// Emulated boards for the many-boards tests.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/app_fixture.h"

// Emulated boards, each a gps-chip-sim process of its own on its own
// link, as on a bench (chips in one process share more than a bench's
// boards do). Their flash is read from the file each saves when stopped.
class Boards {
 public:
  // One board per entry of options: the emulator's further options.
  Boards(const Handheld& hh, const std::vector<std::vector<std::string>>& options) {
    for (size_t i = 0; i < options.size(); ++i) {
      std::string name = hh.root + "/board" + std::to_string(i + 1);
      links_.push_back(name);
      flashes_.push_back(name + ".flash");
      std::vector<std::string> args = {GPS_CHIP_SIM,    "--link",        name, "--flash", name + ".flash",
                                       "--mode-socket", name + ".socket"};
      args.insert(args.end(), options[i].begin(), options[i].end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 1, (name + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
      pid_t pid = -1;
      if (posix_spawn(&pid, GPS_CHIP_SIM, &fa, nullptr, argv.data(), environ) == 0) pids_.push_back(pid);
      posix_spawn_file_actions_destroy(&fa);
    }
    for (const std::string& link : links_) {
      for (int t = 0; t < 500 && !Handheld::Exists(link); ++t)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Boards() { Stop(); }
  bool Ready() const {
    return pids_.size() == links_.size() &&
           std::all_of(links_.begin(), links_.end(), [](const std::string& l) { return Handheld::Exists(l); });
  }
  const std::string& Port(size_t i) const { return links_[i]; }
  size_t Count() const { return links_.size(); }
  std::vector<std::string> PortArguments() const {
    std::vector<std::string> args;
    for (const std::string& l : links_) args.insert(args.end(), {"--port", l});
    return args;
  }
  // Stops every emulator (each saves its flash).
  void Stop() {
    for (pid_t pid : pids_) kill(pid, SIGINT);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    pids_.clear();
  }
  Bytes Flash(size_t i) const {
    std::string text = ReadFile(flashes_[i]);
    return Bytes(text.begin(), text.end());
  }

 private:
  std::vector<std::string> links_, flashes_;
  std::vector<pid_t> pids_;
};
