// The line tap: one thread polls both ends and copies what arrives.
#include "tests/support/line_tap.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "platform/posix/serial_speed.h"

namespace {

// Raw 8N1 with no echo or line editing, non-blocking.
bool MakeRaw(int fd) {
  termios t;
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace

LineTap::LineTap(const std::string& farPath) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || !ptsname(master_)) {
    master_ = -1;
    return;
  }
  slavePath_ = ptsname(master_);
  slaveHold_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  far_ = open(farPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (slaveHold_ < 0 || far_ < 0 || !MakeRaw(slaveHold_) || !MakeRaw(far_)) {
    if (far_ >= 0) close(far_);
    far_ = -1;
    return;
  }
  farSpeed_ = SerialSpeed::GetAny(far_);
  thread_ = std::thread(&LineTap::Relay, this);
}

LineTap::~LineTap() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int fd : {far_, slaveHold_, master_}) {
    if (fd >= 0) close(fd);
  }
}

std::vector<uint8_t> LineTap::ToFar() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return toFar_;
}

std::vector<uint8_t> LineTap::FromFar() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fromFar_;
}

void LineTap::WaitQuiet(int quietMs) const {
  size_t seen = size_t(-1);
  for (;;) {
    size_t now = ToFar().size() + FromFar().size();
    if (now == seen) return;
    seen = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
  }
}

// Records the n bytes and writes them all to fd.
void LineTap::Forward(const uint8_t* bytes, size_t n, int fd, std::vector<uint8_t>* record) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    record->insert(record->end(), bytes, bytes + n);
  }
  for (size_t done = 0; done < n;) {
    ssize_t k = write(fd, bytes + done, n - done);
    if (k > 0) {
      done += size_t(k);
    } else {
      usleep(100);
    }
  }
}

// Bytes are taken at the speed the program's end has once they are read, as
// the emulated line itself takes them. A new speed reaches the far end only
// after the bytes sent under the old one have had time to be taken there.
void LineTap::Relay() {
  const useconds_t SETTLE_US = 2000;
  while (!stop_) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {far_, POLLIN, 0}};
    poll(fds, 2, 10);
    uint8_t buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    uint32_t speed = SerialSpeed::GetAny(master_);
    if (n > 0 && speed != 0 && speed != farSpeed_) {
      tcdrain(far_);
      usleep(SETTLE_US);
      if (SerialSpeed::SetAny(far_, speed)) farSpeed_ = speed;
    }
    if (n > 0) Forward(buffer, size_t(n), far_, &toFar_);
    n = read(far_, buffer, sizeof buffer);
    if (n > 0) Forward(buffer, size_t(n), master_, &fromFar_);
  }
}
