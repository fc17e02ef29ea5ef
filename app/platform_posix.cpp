// The platform services on POSIX: a terminal stands in for the message
// boxes, a lock file for the named mutex, a termios device for the serial
// port, and a user-given command for the GPS mode control.
#include "app/platform.h"
#include "app/platform_posix.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace {

typedef std::chrono::steady_clock Clock;

std::atomic<double> gTimeScale{1.0};
std::string gRoot = ".";
std::string gSerialDevice = "/dev/ttyS7";
std::string gGpsControl;
bool gAssumeYes = false;
FILE* gOut = nullptr;  // nullptr: stdout
FILE* gErr = nullptr;  // nullptr: stderr

FILE* Out() { return gOut ? gOut : stdout; }
FILE* Err() { return gErr ? gErr : stderr; }

bool IsTerminal(FILE* f) { return isatty(fileno(f)) == 1; }

// Scaled length of a wait, in microseconds.
int64_t ScaledMicroseconds(uint64_t milliseconds) {
  return int64_t(double(milliseconds) * 1000.0 * gTimeScale.load());
}

}  // namespace

void PosixPlatform::SetRoot(const char* directory) { gRoot = directory; }
void PosixPlatform::SetSerialDevice(const char* path) { gSerialDevice = path; }
void PosixPlatform::SetGpsControlCommand(const char* command) { gGpsControl = command ? command : ""; }
void PosixPlatform::SetAssumeYes(bool yes) { gAssumeYes = yes; }
void PosixPlatform::SetStreams(FILE* out, FILE* err) {
  gOut = out;
  gErr = err;
}

// ---- Time ---------------------------------------------------------------

void Platform::SetTimeScale(double scale) { gTimeScale.store(scale); }
double Platform::TimeScale() { return gTimeScale.load(); }

void Platform::Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::microseconds(ScaledMicroseconds(milliseconds)));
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
uint32_t Platform::KeepAwakeFirst(uint32_t) { return 0; }
void Platform::KeepAwakeSecond(uint32_t) {}

namespace {

const uint32_t GPS_UPDATE_MODE_CONTROL = 0x01010122;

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
  if (code != GPS_UPDATE_MODE_CONTROL || inputSize != 4 || gGpsControl.empty()) return;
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

// ---- Serial port --------------------------------------------------------
// One device at a time. The device is put into raw mode at open (the
// handheld's serial interface is always binary) and gets back the terminal
// settings found at open when it is closed.

namespace {

struct SerialDevice {
  int fd;
  termios found;                   // as found at open, put back at close
  Platform::SerialTimeouts timeouts;
};

SerialDevice gSerial = {-1, {}, {0, 0, 0, 0, 0}};

struct BaudEntry {
  uint32_t baud;
  speed_t code;
};

// baud     termios code
const BaudEntry BAUD_RATES[] = {
    {1200, B1200},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
    {921600, B921600},
};

bool SpeedCode(uint32_t baud, speed_t* code) {
  for (const BaudEntry& e : BAUD_RATES) {
    if (e.baud == baud) {
      *code = e.code;
      return true;
    }
  }
  return false;
}

uint32_t SpeedBaud(speed_t code) {
  for (const BaudEntry& e : BAUD_RATES) {
    if (e.code == code) return e.baud;
  }
  return 0;
}

// A device without modem lines (a pseudo-terminal) refuses these requests
// with ENOTTY or EINVAL; that is not an error.
bool NoModemLines() { return errno == ENOTTY || errno == EINVAL; }

bool SetModemLine(int fd, int line, bool on) {
  if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0) return true;
  return NoModemLines();
}

uint32_t LineControl(bool on) { return on ? 1u : 0u; }

int64_t MicrosecondsUntil(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t - Clock::now()).count();
}

// Waits for events on the device until deadline (no deadline: forever).
// Gives poll's result: 0 when the deadline passed.
int PollUntil(int fd, short events, bool hasDeadline, Clock::time_point deadline) {
  for (;;) {
    int timeout = -1;
    if (hasDeadline) {
      int64_t us = MicrosecondsUntil(deadline);
      if (us <= 0) return 0;
      timeout = int((us + 999) / 1000);
    }
    pollfd p = {fd, events, 0};
    int r = poll(&p, 1, timeout);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

}  // namespace

const char* Platform::SerialPortName(const char* portName) {
  return std::strcmp(portName, "COM8") == 0 ? gSerialDevice.c_str() : portName;
}

Platform::SerialHandle Platform::SerialOpen(const char* deviceName) {
  if (gSerial.fd >= 0) return SERIAL_INVALID;
  std::string path = deviceName;
  if (!path.empty() && path.back() == ':') path.pop_back();
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SERIAL_INVALID;
  termios found;
  if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0 || tcgetattr(fd, &found) != 0) {
    close(fd);
    return SERIAL_INVALID;
  }
  termios raw = found;
  cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    ioctl(fd, TIOCNXCL);
    close(fd);
    return SERIAL_INVALID;
  }
  gSerial = {fd, found, {0, 0, 0, 0, 0}};
  return fd;
}

bool Platform::SerialGetTimeouts(SerialHandle h, SerialTimeouts* timeouts) {
  if (h != gSerial.fd || h < 0) return false;
  *timeouts = gSerial.timeouts;
  return true;
}

bool Platform::SerialSetTimeouts(SerialHandle h, const SerialTimeouts& timeouts) {
  if (h != gSerial.fd || h < 0) return false;
  gSerial.timeouts = timeouts;
  return true;
}

bool Platform::SerialGetLine(SerialHandle h, SerialLineSettings* line) {
  termios t;
  if (h != gSerial.fd || h < 0 || tcgetattr(int(h), &t) != 0) return false;
  int modem = 0;
  if (ioctl(int(h), TIOCMGET, &modem) != 0) {
    if (!NoModemLines()) return false;
    modem = 0;
  }
  tcflag_t size = t.c_cflag & CSIZE;
  line->speed = SpeedBaud(cfgetospeed(&t));
  line->byteSize = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
  line->parity = !(t.c_cflag & PARENB) ? 0 : (t.c_cflag & PARODD) ? 1 : 2;
  line->stopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
  bool rtsHandshake = (t.c_cflag & CRTSCTS) != 0;
  line->flags = SERIAL_BINARY;
  if (t.c_iflag & INPCK) line->flags |= SERIAL_PARITY_CHECK;
  if (rtsHandshake) line->flags |= SERIAL_OUT_CTS_FLOW;
  if (t.c_iflag & IXON) line->flags |= SERIAL_OUT_XON;
  if (t.c_iflag & IXOFF) line->flags |= SERIAL_IN_XON;
  line->flags |= LineControl(modem & TIOCM_DTR) << SERIAL_DTR_CONTROL_SHIFT;
  line->flags |= (rtsHandshake ? 2u : LineControl(modem & TIOCM_RTS)) << SERIAL_RTS_CONTROL_SHIFT;
  return true;
}

// Applies the settings. Output still queued is sent first at the old speed,
// so a speed change never garbles the last bytes written. DSR output flow
// control and DTR handshaking do not exist on POSIX and are refused.
bool Platform::SerialSetLine(SerialHandle h, const SerialLineSettings& line) {
  termios t;
  speed_t code;
  uint32_t dtr = (line.flags & SERIAL_DTR_CONTROL_MASK) >> SERIAL_DTR_CONTROL_SHIFT;
  uint32_t rts = (line.flags & SERIAL_RTS_CONTROL_MASK) >> SERIAL_RTS_CONTROL_SHIFT;
  if (h != gSerial.fd || h < 0 || tcgetattr(int(h), &t) != 0 || !SpeedCode(line.speed, &code)) return false;
  if (line.byteSize < 5 || line.byteSize > 8 || line.parity > 2 || dtr > 1 || (line.flags & SERIAL_OUT_DSR_FLOW)) {
    return false;
  }
  const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= sizes[line.byteSize - 5];
  if (line.parity) t.c_cflag |= PARENB | (line.parity == 1 ? PARODD : 0);
  if (line.stopBits) t.c_cflag |= CSTOPB;
  bool rtsHandshake = rts == 2 || (line.flags & SERIAL_OUT_CTS_FLOW);
  if (rtsHandshake) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~(INPCK | IXON | IXOFF);
  if (line.flags & SERIAL_PARITY_CHECK) t.c_iflag |= INPCK;
  if (line.flags & SERIAL_OUT_XON) t.c_iflag |= IXON;
  if (line.flags & SERIAL_IN_XON) t.c_iflag |= IXOFF;
  if (cfsetispeed(&t, code) != 0 || cfsetospeed(&t, code) != 0 || tcsetattr(int(h), TCSADRAIN, &t) != 0) return false;
  if (!SetModemLine(int(h), TIOCM_DTR, dtr == 1)) return false;
  return rtsHandshake || SetModemLine(int(h), TIOCM_RTS, rts == 1);
}

// Nothing is pending between calls here, so the abort flags have nothing to
// abort; the clear flags discard what the device still buffers.
bool Platform::SerialPurge(SerialHandle h, uint32_t flags) {
  if (h != gSerial.fd || h < 0) return false;
  bool tx = flags & SERIAL_CLEAR_TX, rx = flags & SERIAL_CLEAR_RX;
  if (!tx && !rx) return true;
  return tcflush(int(h), tx && rx ? TCIOFLUSH : tx ? TCOFLUSH : TCIFLUSH) == 0;
}

uint64_t Platform::SerialReadTotalLimit(const SerialTimeouts& timeouts, uint32_t count) {
  return uint64_t(timeouts.readTotalMultiplier) * count + timeouts.readTotalConstant;
}

bool Platform::SerialRead(SerialHandle h, void* buffer, uint32_t count, uint32_t* got) {
  *got = 0;
  if (h != gSerial.fd || h < 0) return false;
  const SerialTimeouts& t = gSerial.timeouts;
  uint64_t total = SerialReadTotalLimit(t, count);
  Clock::time_point end = Clock::now() + std::chrono::microseconds(ScaledMicroseconds(total));
  std::chrono::microseconds interval(ScaledMicroseconds(t.readInterval));
  Clock::time_point lastByte;
  while (*got < count) {
    bool intervalRuns = t.readInterval != 0 && *got > 0;
    bool hasDeadline = total != 0 || intervalRuns;
    Clock::time_point deadline = end;
    if (intervalRuns && (total == 0 || lastByte + interval < end)) deadline = lastByte + interval;
    int r = PollUntil(int(h), POLLIN, hasDeadline, deadline);
    if (r == 0) return true;
    if (r < 0) return false;
    ssize_t n = read(int(h), static_cast<uint8_t*>(buffer) + *got, count - *got);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    *got += uint32_t(n);
    lastByte = Clock::now();
  }
  return true;
}

bool Platform::SerialWrite(SerialHandle h, const void* buffer, uint32_t count, uint32_t* put) {
  *put = 0;
  if (h != gSerial.fd || h < 0) return false;
  const SerialTimeouts& t = gSerial.timeouts;
  uint64_t total = uint64_t(t.writeTotalMultiplier) * count + t.writeTotalConstant;
  Clock::time_point deadline = Clock::now() + std::chrono::microseconds(ScaledMicroseconds(total));
  while (*put < count) {
    ssize_t n = write(int(h), static_cast<const uint8_t*>(buffer) + *put, count - *put);
    if (n > 0) {
      *put += uint32_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    int r = PollUntil(int(h), POLLOUT, total != 0, deadline);
    if (r == 0) return true;
    if (r < 0) return false;
  }
  return true;
}

void Platform::SerialClose(SerialHandle h) {
  if (h != gSerial.fd || h < 0) return;
  tcsetattr(int(h), TCSADRAIN, &gSerial.found);
  ioctl(int(h), TIOCNXCL);
  close(int(h));
  gSerial.fd = -1;
}
