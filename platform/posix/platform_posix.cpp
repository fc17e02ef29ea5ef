// The platform services on POSIX other than the serial port, the port's
// lock (port_lock_posix.cpp), the files the program writes
// (files_posix.cpp) and the terminal's messages and prompt
// (console/console_text.cpp): a user-given command for the GPS mode
// control, the interruption signals and the regular-file check.
#include "platform/posix/platform_posix.h"
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::atomic<double> gTimeScale{1.0};
std::atomic<double> gLineTimeScale{0.0};  // 0: the time scale
std::string gRoot = ".";
std::vector<std::string> gGpsControl;  // the command's words; empty: none
bool gGpsOutputToErrorStream = false;
std::string gGpsProblem;
}  // namespace

int64_t PosixPlatform::ScaledMicroseconds(uint64_t milliseconds) {
  return int64_t(double(milliseconds) * 1000.0 * gTimeScale.load());
}

int64_t PosixPlatform::LineScaledMicroseconds(uint64_t milliseconds) {
  double line = gLineTimeScale.load();
  return line > 0 ? int64_t(double(milliseconds) * 1000.0 * line) : ScaledMicroseconds(milliseconds);
}

void Platform::SetRoot(const char* directory) {
  gRoot = directory;
}

// ---- Time ---------------------------------------------------------------

void Platform::SetTimeScale(double scale) {
  gTimeScale.store(scale);
}
double Platform::TimeScale() {
  return gTimeScale.load();
}
void Platform::SetLineTimeScale(double scale) {
  gLineTimeScale.store(scale);
}

void Platform::Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::microseconds(PosixPlatform::ScaledMicroseconds(milliseconds)));
}

// ---- Prompt ---------------------------------------------------------------

bool Platform::CanAsk() {
  return isatty(STDIN_FILENO) == 1;
}

// ---- Worker and power ---------------------------------------------------

void Platform::StartWorker(void (*entry)()) {
  std::thread(entry).detach();
}

// A POSIX host does not suspend under a running program.
uint32_t Platform::KeepAwakeRequest(uint32_t) {
  return 0;
}
void Platform::KeepAwakeRelease(uint32_t) {}

namespace {

// Splits text into words as a shell would, without expanding anything:
// blanks separate words; '...' keeps everything; "..." keeps everything
// but a backslash before " \ $ or `; a backslash outside quotes keeps the
// next character. False for an unterminated quote or a trailing backslash.
bool SplitWords(const char* text, std::vector<std::string>* words) {
  std::string word;
  bool inWord = false;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words->push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\\') {
      if (!*++p) return false;
      word += *p;
    } else if (c == '\'') {
      const char* close = std::strchr(p + 1, '\'');
      if (!close) return false;
      word.append(p + 1, close);
      p = close;
    } else if (c == '"') {
      for (++p; *p != '"'; ++p) {
        if (!*p) return false;
        if (*p == '\\' && p[1] && std::strchr("\"\\$`", p[1])) ++p;
        word += *p;
      }
    } else {
      word += c;
    }
  }
  if (inWord) words->push_back(word);
  return true;
}

// The command and its words as one line, for a report.
std::string CommandText(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& a : argv) text += (text.empty() ? "" : " ") + a;
  return text;
}

// Waits for the child pid to end, at most GPS_CONTROL_TIMEOUT_MS (on the
// wall clock: the command is outside the test time scale); false when it
// is still running then.
bool WaitFor(pid_t pid, int* status) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Platform::GPS_CONTROL_TIMEOUT_MS);
  for (;;) {
    pid_t got = waitpid(pid, status, WNOHANG);
    if (got == pid) return true;
    if (got < 0 && errno != EINTR) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Runs the GPS control command with value added as its last argument and
// waits for it; why a command cannot start or ends badly is kept in
// gGpsProblem.
void RunGpsControl(uint32_t value) {
  std::vector<std::string> words = gGpsControl;
  words.push_back(std::to_string(value));
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  gGpsProblem.clear();
  pid_t pid;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (gGpsOutputToErrorStream) posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0) {
    gGpsProblem = "cannot start '" + words[0] + "': " + std::strerror(spawned);
  } else if (!WaitFor(pid, &status)) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    gGpsProblem = "'" + CommandText(words) + "' did not end within " +
                  std::to_string(Platform::GPS_CONTROL_TIMEOUT_MS / 1000) + " s and was stopped";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    gGpsProblem = "'" + CommandText(words) + "' exited with status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    gGpsProblem = "'" + CommandText(words) + "' was ended by signal " + std::to_string(WTERMSIG(status));
  }
}

}  // namespace

bool Platform::SetGpsControlCommand(const char* command, bool outputToErrorStream) {
  gGpsControl.clear();
  gGpsProblem.clear();
  gGpsOutputToErrorStream = outputToErrorStream;
  if (!command) return true;
  std::vector<std::string> words;
  if (!SplitWords(command, &words) || words.empty()) return false;
  gGpsControl = words;
  return true;
}

const char* Platform::GpsControlProblem() {
  return gGpsProblem.c_str();
}

void Platform::KernelIoControl(uint32_t code, const void* input, uint32_t inputSize) {
  if (code != Platform::GPS_UPDATE_MODE_CONTROL || inputSize != 4 || gGpsControl.empty()) return;
  uint32_t value;
  std::memcpy(&value, input, 4);
  RunGpsControl(value);
}

// No restart: a read of standard input waiting for an answer returns.
void Platform::OnInterrupt(void (*handler)(int signal)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(signal, &action, nullptr);
}

const char* Platform::InterruptName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP (the terminal closed)";
    case SIGPIPE:
      return "SIGPIPE (the output was closed)";
    default:
      return "SIGINT";
  }
}

// ---- Files --------------------------------------------------------------

// The Programs folder is the handheld's, under the root folder.
void Platform::DeleteInProgramsFolder(const char* format) {
  char handheldPath[PATH_CAPACITY];
  char local[LOCAL_PATH_CAPACITY];
  int n = std::snprintf(handheldPath, sizeof handheldPath, format, "\\Windows\\Start Menu\\Programs");
  if (n < 0 || size_t(n) >= sizeof handheldPath || !LocalPath(handheldPath, local, sizeof local)) return;
  DeleteFile(local);
}

// A handheld path ("\Windows\...") lies under the root folder; any other
// path is a local path already.
bool Platform::LocalPath(const char* handheldPath, char* out, size_t capacity) {
  std::string path = handheldPath;
  if (!path.empty() && path[0] == '\\') {
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    path = gRoot + path;
  }
  if (path.size() >= capacity) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

void Platform::DeleteFile(const char* localPath) {
  unlink(localPath);
}

const char* Platform::RegularFileProblem(const char* localPath, uint64_t* size) {
  static std::string reason;
  struct stat st;
  if (stat(localPath, &st) != 0) return (reason = std::string("cannot be opened: ") + std::strerror(errno)).c_str();
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (S_ISFIFO(st.st_mode)) return "is a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  *size = uint64_t(st.st_size);
  return nullptr;
}
