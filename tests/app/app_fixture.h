#pragma once
// Helpers shared by the application tests: a private handheld root folder,
// S-record files and the scripted conversation of a whole update.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/image_source.h"
#include "tests/support/chip_scripts.h"
#include "tests/support/line_time_scale.h"
#include "tests/support/scratch_dir.h"

using FakeChip::Bytes;
using FakeChip::Script;

// The test's own folder standing for the handheld's root, with the Windows
// and Programs folders and the Start-menu shortcut in place.
struct Handheld {
  TestSupport::ScratchDir dir{"handheld"};
  std::string root = dir.Path();
  Handheld() {
    mkdir((root + "/Windows").c_str(), 0755);
    mkdir((root + "/Windows/Start Menu").c_str(), 0755);
    mkdir((root + "/Windows/Start Menu/Programs").c_str(), 0755);
    std::ofstream(Shortcut()) << "shortcut";
  }
  std::string Firmware() const { return root + "/Windows/Tarnwickflow.s"; }
  std::string Root(const std::string& name) const { return root + "/" + name; }
  std::string Shortcut() const { return root + "/Windows/Start Menu/Programs/GPS Firmware Update.lnk"; }
  static bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
};

inline Bytes TestImage(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 29 + (i >> 9));
  return b;
}

// The image as S3 records of 32 bytes and the terminator, CR LF line ends.
inline std::string SRecords(const Bytes& image) {
  std::string s;
  char hex[8];
  for (size_t at = 0; at < image.size(); at += 32) {
    size_t k = image.size() - at < 32 ? image.size() - at : 32;
    uint8_t count = uint8_t(k + 5), sum = count;
    std::snprintf(hex, sizeof hex, "S3%02X", count);
    s += hex;
    for (int i = 3; i >= 0; --i) {
      uint8_t a = uint8_t(at >> (8 * i));
      sum = uint8_t(sum + a);
      std::snprintf(hex, sizeof hex, "%02X", a);
      s += hex;
    }
    for (size_t i = 0; i < k; ++i) {
      sum = uint8_t(sum + image[at + i]);
      std::snprintf(hex, sizeof hex, "%02X", image[at + i]);
      s += hex;
    }
    std::snprintf(hex, sizeof hex, "%02X\r\n", uint8_t(~sum));
    s += hex;
  }
  return s + "S70500000000FA\r\n";
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::string& path) {
  std::stringstream ss;
  ss << std::ifstream(path, std::ios::binary).rdbuf();
  return ss.str();
}

// The agent's side of programming the image in 4096-byte chunks.
inline Script ProgramChunks(const Bytes& image) {
  Script s;
  for (size_t at = 0; at < image.size(); at += 4096) {
    size_t k = image.size() - at < 4096 ? image.size() - at : 4096;
    FakeChip::Append(&s, ChipScripts::Program(uint32_t(at), Bytes(image.begin() + at, image.begin() + at + k)));
  }
  return s;
}

inline uint16_t ImageCrc(const Bytes& image) {
  return Crc16::Update(image.data(), uint32_t(image.size()), 0xFFFF);
}

// A whole update of a blank flash: open, identify, blank check, program,
// checksum, release, close.
inline Script BlankUpdate(const Bytes& image) {
  Script s = ChipScripts::Open(ChipScripts::DefaultStraps());
  FakeChip::Append(&s, ChipScripts::Identify(ChipScripts::Am29lv400bb()));
  FakeChip::Append(&s, ChipScripts::BlankCheck(uint32_t(image.size()), 0));
  FakeChip::Append(&s, ProgramChunks(image));
  FakeChip::Append(&s, ChipScripts::Checksum(uint32_t(image.size()), ImageCrc(image)));
  FakeChip::Append(&s, ChipScripts::Release());
  FakeChip::Append(&s, ChipScripts::Close());
  return s;
}

#ifdef GPS_FW_UPDATE
// The argument and environment vectors of one run of the program, as
// posix_spawn and execve take them. No run touches the machine's things: its
// lock files go to the test runs' lock folder, and a run that names no port
// gets one in the handheld's folder (never the machine's default device).
struct ProgramCall {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;
  ProgramCall(const Handheld& hh, const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment)
      : args(arguments), env(environment) {
    bool namesPort =
        std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.rfind("--port", 0) == 0; }) ||
        std::any_of(env.begin(), env.end(),
                    [](const std::string& e) { return e.rfind("GPS_FW_UPDATE_PORT=/", 0) == 0; });
    if (!namesPort) args.insert(args.begin(), {"--port", hh.root + "/ttyNone"});
    env.push_back("GPS_FW_UPDATE_LOCK_DIR=" + TestSupport::ScratchDir::Locks());
    argv.push_back(const_cast<char*>(GPS_FW_UPDATE));
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
  }
  ProgramCall(const ProgramCall&) = delete;
  ProgramCall& operator=(const ProgramCall&) = delete;
};

struct RunResult {
  int status;
  std::string output;  // stdout, and stderr too unless split
  std::string errors;  // stderr when split
};

using TestSupport::EMULATED_LINE_TIME_SCALE;

// The time scales of a run of the program: its fixed waits' and its line's
// time-outs' (nullptr: the waits' scale, which a scripted chip, answering
// at once, takes).
struct TimeScales {
  const char* waits;
  const char* line = nullptr;
  TimeScales(const char* both) : waits(both) {}  // one scale for both
  TimeScales(const char* w, const char* l) : waits(w), line(l) {}
  // The environment entries that set them.
  std::vector<std::string> Env() const {
    std::vector<std::string> env = {std::string("GPS_FW_UPDATE_TEST_TIME_SCALE=") + waits};
    if (line) env.push_back(std::string("GPS_FW_UPDATE_TEST_LINE_TIME_SCALE=") + line);
    return env;
  }
};

// The waits shortened by waits, the line's time-outs as the emulated chip needs them.
inline TimeScales OnTheEmulatedChip(const char* waits) {
  return {waits, EMULATED_LINE_TIME_SCALE};
}

// Runs the program with args, a private TMPDIR, the time scales, stdin from /dev/null, and any further environment
// entries; stdout and stderr together, or apart when split.
inline RunResult RunProgram(const Handheld& hh, const std::vector<std::string>& args,
                            const TimeScales& timeScale = "0.05", bool split = false,
                            const std::vector<std::string>& moreEnv = {}) {
  std::string outPath = hh.root + "/output.txt";
  std::string errPath = hh.root + "/errors.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (split) {
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else {
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  }
  std::vector<std::string> env = timeScale.Env();
  env.insert(env.end(), {"TMPDIR=" + hh.root, "PATH=/usr/bin:/bin"});
  env.insert(env.end(), moreEnv.begin(), moreEnv.end());
  ProgramCall call(hh, args, env);
  pid_t pid;
  int status = -1;
  if (posix_spawn(&pid, GPS_FW_UPDATE, &fa, nullptr, call.argv.data(), call.envp.data()) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(outPath), split ? ReadFile(errPath) : ""};
}
#endif
