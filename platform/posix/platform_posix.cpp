// The platform services on POSIX other than the serial port and the
// terminal's messages (console/console_text.cpp): a lock file for the named
// mutex and a user-given command for the GPS mode control.
#include "platform/platform.h"
#include "platform/posix/platform_posix.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::atomic<double> gTimeScale{1.0};
std::string gRoot = ".";
std::string gGpsControl;
}  // namespace

int64_t PosixPlatform::ScaledMicroseconds(uint64_t milliseconds) {
  return int64_t(double(milliseconds) * 1000.0 * gTimeScale.load());
}

void Platform::SetRoot(const char* directory) { gRoot = directory; }
void Platform::SetGpsControlCommand(const char* command) { gGpsControl = command ? command : ""; }

// ---- Time ---------------------------------------------------------------

void Platform::SetTimeScale(double scale) { gTimeScale.store(scale); }
double Platform::TimeScale() { return gTimeScale.load(); }

void Platform::Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::microseconds(PosixPlatform::ScaledMicroseconds(milliseconds)));
}

// ---- Single instance ----------------------------------------------------

Platform::GuardResult Platform::CreateInstanceGuard(const char* name) {
  static int lockFd = -1;  // held open, and so locked, until the process ends
  if (lockFd >= 0) return GUARD_OWNED;
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/" + name + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return GUARD_ERROR;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    bool held = errno == EWOULDBLOCK;
    close(fd);
    return held ? GUARD_ALREADY_RUNNING : GUARD_ERROR;
  }
  lockFd = fd;
  return GUARD_OWNED;
}

// ---- Worker and power ---------------------------------------------------

void Platform::StartWorker(void (*entry)()) { std::thread(entry).detach(); }

// A POSIX host does not suspend under a running program.
uint32_t Platform::KeepAwakeRequest(uint32_t) { return 0; }
void Platform::KeepAwakeRelease(uint32_t) {}

namespace {

// Runs the GPS control command with one argument and waits for it. The
// command is run directly, never through a shell.
void RunGpsControl(uint32_t value) {
  char argument[12];
  std::snprintf(argument, sizeof argument, "%u", value);
  char* argv[] = {const_cast<char*>(gGpsControl.c_str()), argument, nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, gGpsControl.c_str(), nullptr, nullptr, argv, environ) != 0) return;
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void Platform::KernelIoControl(uint32_t code, const void* input, uint32_t inputSize) {
  if (code != Platform::GPS_UPDATE_MODE_CONTROL || inputSize != 4 || gGpsControl.empty()) return;
  uint32_t value;
  std::memcpy(&value, input, 4);
  RunGpsControl(value);
}

// ---- Files --------------------------------------------------------------

bool Platform::ProgramsFolder(char* out, size_t capacity) {
  return size_t(std::snprintf(out, capacity, "%s", "\\Windows\\Start Menu\\Programs")) < capacity;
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

void Platform::DeleteFile(const char* localPath) { unlink(localPath); }

