// The serial port on POSIX: a termios device stands for the handheld's
// serial interface, with its time-outs emulated by poll. This is the half of
// the platform a port to another system mirrors first.
#include "platform/platform.h"
#include "platform/posix/platform_posix.h"
#include "platform/posix/serial_speed.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using PosixPlatform::LineScaledMicroseconds;

namespace {

typedef std::chrono::steady_clock Clock;

std::string gSerialDevice = "/dev/ttyS7";
char gSerialError[160] = "";

// Records why a serial operation failed: reason, or errno's text when
// reason is nullptr. Gives false for the caller to return.
bool SerialFailed(const char* reason) {
  std::snprintf(gSerialError, sizeof gSerialError, "%s", reason ? reason : std::strerror(errno));
  return false;
}

}  // namespace

const char* Platform::SerialErrorText() {
  return gSerialError;
}

void Platform::SetSerialDevice(const char* path) {
  gSerialDevice = path;
}

// ---- Serial port --------------------------------------------------------
// One device at a time. The device is put into raw mode at open (the
// handheld's serial interface is always binary) and gets back the terminal
// settings found at open when it is closed.

namespace {

struct SerialDevice {
  int fd;
  termios found;  // as found at open, put back at close
  Platform::SerialTimeouts timeouts;
};

SerialDevice gSerial = {-1, {}, {0, 0, 0, 0, 0}};

struct BaudEntry {
  uint32_t baud;
  speed_t code;
};

// baud     termios code
const BaudEntry BAUD_RATES[] = {
    {1200, B1200},   {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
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
bool NoModemLines() {
  return errno == ENOTTY || errno == EINVAL;
}

bool SetModemLine(int fd, int line, bool on) {
  if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0) return true;
  return NoModemLines();
}

uint32_t LineControl(bool on) {
  return on ? Platform::SERIAL_CONTROL_ON : Platform::SERIAL_CONTROL_OFF;
}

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
  if (gSerial.fd >= 0) return SerialFailed("a port is open already"), SERIAL_INVALID;
  std::string path = deviceName;
  if (!path.empty() && path.back() == ':') path.pop_back();
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SerialFailed(nullptr), SERIAL_INVALID;
  termios found;
  bool usable = isatty(fd) ? true : SerialFailed("not a serial device");
  if (usable && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    usable = SerialFailed(errno == EWOULDBLOCK ? "in use by another program" : nullptr);
  }
  if (usable && ioctl(fd, TIOCEXCL) != 0) usable = SerialFailed(nullptr);
  if (usable && tcgetattr(fd, &found) != 0) usable = SerialFailed(nullptr);
  if (!usable) {
    close(fd);
    return SERIAL_INVALID;
  }
  termios raw = found;
  cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    SerialFailed(nullptr);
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
  if (line->speed == 0) line->speed = SerialSpeed::GetAny(int(h));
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
  line->flags |= (rtsHandshake ? SERIAL_CONTROL_HANDSHAKE : LineControl(modem & TIOCM_RTS)) << SERIAL_RTS_CONTROL_SHIFT;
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
  if (h != gSerial.fd || h < 0) return SerialFailed("the port is not open");
  if (tcgetattr(int(h), &t) != 0) return SerialFailed(nullptr);
  if (line.speed == 0) return SerialFailed("the line speed is not supported");
  bool named = SpeedCode(line.speed, &code);
  if (!named) code = B38400;  // stands in until termios2 sets the rate
  if (line.byteSize < 5 || line.byteSize > 8 || line.parity > 2 || dtr > SERIAL_CONTROL_ON ||
      (line.flags & SERIAL_OUT_DSR_FLOW)) {
    return SerialFailed("the line settings are not supported");
  }
  const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= sizes[line.byteSize - 5];
  if (line.parity) t.c_cflag |= PARENB | (line.parity == 1 ? PARODD : 0);
  if (line.stopBits) t.c_cflag |= CSTOPB;
  bool rtsHandshake = rts == SERIAL_CONTROL_HANDSHAKE || (line.flags & SERIAL_OUT_CTS_FLOW);
  if (rtsHandshake) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~(INPCK | IXON | IXOFF);
  if (line.flags & SERIAL_PARITY_CHECK) t.c_iflag |= INPCK;
  if (line.flags & SERIAL_OUT_XON) t.c_iflag |= IXON;
  if (line.flags & SERIAL_IN_XON) t.c_iflag |= IXOFF;
  if (cfsetispeed(&t, code) != 0 || cfsetospeed(&t, code) != 0 || tcsetattr(int(h), TCSADRAIN, &t) != 0) {
    return SerialFailed(nullptr);
  }
  if (!named && !SerialSpeed::SetAny(int(h), line.speed)) return SerialFailed("the line speed is not supported");
  if (!SetModemLine(int(h), TIOCM_DTR, dtr == SERIAL_CONTROL_ON)) return SerialFailed(nullptr);
  if (rtsHandshake || SetModemLine(int(h), TIOCM_RTS, rts == SERIAL_CONTROL_ON)) return true;
  return SerialFailed(nullptr);
}

// Nothing is pending between calls here, so the abort flags have nothing to
// abort; the clear flags discard what the device still buffers.
bool Platform::SerialPurge(SerialHandle h, uint32_t flags) {
  if (h != gSerial.fd || h < 0) return false;
  bool tx = flags & SERIAL_CLEAR_TX, rx = flags & SERIAL_CLEAR_RX;
  if (!tx && !rx) return true;
  return tcflush(int(h), tx && rx ? TCIOFLUSH : tx ? TCOFLUSH : TCIFLUSH) == 0 || SerialFailed(nullptr);
}

uint64_t Platform::SerialReadTotalLimit(const SerialTimeouts& timeouts, uint32_t count) {
  return uint64_t(timeouts.readTotalMultiplier) * count + timeouts.readTotalConstant;
}

bool Platform::SerialRead(SerialHandle h, void* buffer, uint32_t count, uint32_t* got) {
  *got = 0;
  if (h != gSerial.fd || h < 0) return false;
  const SerialTimeouts& t = gSerial.timeouts;
  uint64_t total = SerialReadTotalLimit(t, count);
  Clock::time_point end = Clock::now() + std::chrono::microseconds(LineScaledMicroseconds(total));
  std::chrono::microseconds interval(LineScaledMicroseconds(t.readInterval));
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
  Clock::time_point deadline = Clock::now() + std::chrono::microseconds(LineScaledMicroseconds(total));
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
