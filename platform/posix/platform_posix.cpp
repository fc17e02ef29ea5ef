// The platform services on POSIX other than the serial port: a terminal
// stands in for the message boxes, a lock file for the named mutex, and a
// user-given command for the GPS mode control.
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

typedef std::chrono::steady_clock Clock;

std::atomic<double> gTimeScale{1.0};
std::string gRoot = ".";
std::string gGpsControl;
bool gAssumeYes = false;
FILE* gOut = nullptr;  // nullptr: stdout
FILE* gErr = nullptr;  // nullptr: stderr

FILE* Out() { return gOut ? gOut : stdout; }
FILE* Err() { return gErr ? gErr : stderr; }

bool IsTerminal(FILE* f) { return isatty(fileno(f)) == 1; }

}  // namespace

int64_t PosixPlatform::ScaledMicroseconds(uint64_t milliseconds) {
  return int64_t(double(milliseconds) * 1000.0 * gTimeScale.load());
}

void Platform::SetRoot(const char* directory) { gRoot = directory; }
void Platform::SetGpsControlCommand(const char* command) { gGpsControl = command ? command : ""; }
void Platform::SetAssumeYes(bool yes) { gAssumeYes = yes; }
void PosixPlatform::SetStreams(FILE* out, FILE* err) {
  gOut = out;
  gErr = err;
}

// ---- Time ---------------------------------------------------------------

void Platform::SetTimeScale(double scale) { gTimeScale.store(scale); }
double Platform::TimeScale() { return gTimeScale.load(); }

void Platform::Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::microseconds(PosixPlatform::ScaledMicroseconds(milliseconds)));
}

// ---- Progress -----------------------------------------------------------
// On a terminal one line is redrawn in place; elsewhere a step prints one
// line when it starts and one when it finishes.

namespace {

struct Progress {
  bool active;
  bool onTerminal;
  bool lineDrawn;       // the terminal line holds text not yet ended by a newline
  std::string label;
  uint32_t total;
  uint32_t done;
  Clock::time_point start;
  Clock::time_point lastDraw;
};

Progress gProgress = {false, false, false, "", 0, 0, {}, {}};

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Ends a partly drawn terminal line so that other output starts afresh.
void EndProgressLine() {
  if (!gProgress.lineDrawn) return;
  std::fputc('\n', Out());
  std::fflush(Out());
  gProgress.lineDrawn = false;
}

void DrawProgress() {
  double elapsed = SecondsSince(gProgress.start);
  double rate = elapsed > 0 ? gProgress.done / elapsed : 0;
  std::fprintf(Out(), "\r\033[K%s: %u of %u bytes (%u%%)", gProgress.label.c_str(), gProgress.done,
               gProgress.total, gProgress.total ? unsigned(uint64_t(gProgress.done) * 100 / gProgress.total) : 100u);
  if (gProgress.done > 0 && rate > 0) {
    std::fprintf(Out(), ", %.1f KiB/s", rate / 1024);
    if (gProgress.done < gProgress.total) {
      std::fprintf(Out(), ", %.0f s left", (gProgress.total - gProgress.done) / rate);
    }
  }
  std::fflush(Out());
  gProgress.lineDrawn = true;
  gProgress.lastDraw = Clock::now();
}

}  // namespace

void Platform::ProgressStart(const char* label, uint32_t total) {
  EndProgressLine();
  gProgress.active = true;
  gProgress.onTerminal = IsTerminal(Out());
  gProgress.label = label;
  gProgress.total = total;
  gProgress.done = 0;
  gProgress.start = Clock::now();
  if (gProgress.onTerminal) {
    DrawProgress();
    return;
  }
  std::fprintf(Out(), "%s: %u bytes\n", label, total);
  std::fflush(Out());
}

void Platform::ProgressAdvance(uint32_t done) {
  if (!gProgress.active) return;
  gProgress.done = done;
  if (gProgress.onTerminal && SecondsSince(gProgress.lastDraw) >= 0.1) DrawProgress();
}

void Platform::ProgressFinish() {
  if (!gProgress.active) return;
  gProgress.active = false;
  if (gProgress.onTerminal) {
    DrawProgress();
    EndProgressLine();
    return;
  }
  double elapsed = SecondsSince(gProgress.start);
  std::fprintf(Out(), "%s: done, %u bytes in %.1f s\n", gProgress.label.c_str(), gProgress.done, elapsed);
  std::fflush(Out());
}

void Platform::Wait(uint32_t milliseconds, const char* label) {
  EndProgressLine();
  if (!IsTerminal(Out())) {
    std::fprintf(Out(), "%s (%u s)\n", label, (milliseconds + 999) / 1000);
    std::fflush(Out());
    Platform::Sleep(milliseconds);
    return;
  }
  for (uint32_t left = milliseconds; left > 0;) {
    std::fprintf(Out(), "\r\033[K%s: %u s", label, (left + 999) / 1000);
    std::fflush(Out());
    uint32_t slice = left % 1000 ? left % 1000 : 1000;
    Platform::Sleep(slice);
    left -= slice;
  }
  std::fprintf(Out(), "\r\033[K%s: done\n", label);
  std::fflush(Out());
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

// ---- User messages ------------------------------------------------------

void Platform::ShowMessage(const char* text, const char* caption, uint32_t icon) {
  EndProgressLine();
  FILE* f = icon == MESSAGE_ERROR ? Err() : Out();
  const char* mark = icon == MESSAGE_ERROR ? "(X)" : icon == MESSAGE_EXCLAMATION ? "(!)" : "(i)";
  std::fprintf(f, "\n== %s ==\n%s ", caption, mark);
  for (const char* p = text; *p; ++p) {
    if (p[0] == '\r' && p[1] == '\n') {
      std::fputs("\n    ", f);
      ++p;
      continue;
    }
    std::fputc(*p, f);
  }
  std::fputc('\n', f);
  std::fflush(f);
  // Only the warning before the update asks to be acknowledged.
  if (icon != MESSAGE_EXCLAMATION || gAssumeYes || isatty(STDIN_FILENO) != 1) return;
  std::fputs("Press Enter to start, Ctrl-C to cancel. ", f);
  std::fflush(f);
  for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
  }
}

void Platform::ShowDetail(const char* text) {
  std::fprintf(Err(), "    %s\n", text);
  std::fflush(Err());
}

void Platform::ShowAlreadyRunning() {
  std::fputs("gps-fw-update: another GPS firmware update is already running.\n", Err());
  std::fflush(Err());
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

