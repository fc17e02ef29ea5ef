// The host's end of the emulated chip's line for tests and benchmarks: the
// raw serial port on the pty slave and the framing of host requests.
#include "sim_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace SimHost {
namespace {

// B0 marks an unsupported rate, which SetSpeed refuses; as a real setting it would mean hanging up
// the line.
speed_t SpeedCode(uint32_t baud) {
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
  }
}

}  // namespace

int Open(const std::string& path, uint32_t baud) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return -1;
  // Makes the port exclusive, so that another ordinary open of it fails while this one is held.
  ioctl(fd, TIOCEXCL);
  termios t;
  if (tcgetattr(fd, &t) != 0) {
    close(fd);
    return -1;
  }
  cfmakeraw(&t);
  // Ignores the modem control lines and enables the receiver.
  t.c_cflag |= CLOCAL | CREAD;
  // Must come before SetSpeed, which reads the settings back from the port and changes only the
  // rates.
  tcsetattr(fd, TCSANOW, &t);
  if (!SetSpeed(fd, baud)) {
    close(fd);
    return -1;
  }
  // Drops bytes queued before the port was set up, so the first Read does not start with them.
  tcflush(fd, TCIOFLUSH);
  return fd;
}

bool SetSpeed(int fd, uint32_t baud) {
  termios t;
  speed_t code = SpeedCode(baud);
  if (code == B0 || tcgetattr(fd, &t) != 0) return false;
  cfsetispeed(&t, code);
  cfsetospeed(&t, code);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

// write may take only part of the data, so it repeats from where the last call stopped.
bool Write(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// The timeout applies to each wait, not to the whole call; on a timeout, an error or end of input
// the result is shorter than count.
std::vector<uint8_t> Read(int fd, size_t count, int timeoutMs) {
  std::vector<uint8_t> got;
  while (got.size() < count) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) break;
    uint8_t buf[4096];
    // Never takes more than is still wanted, leaving later bytes for the next call.
    ssize_t n = read(fd, buf, std::min(sizeof buf, count - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

void Close(int fd) {
  if (fd >= 0) close(fd);
}

// Wraps a payload of at most 65535 bytes, the limit of the two-byte length. Payload 01 02 gives 00
// 02 01 02, which sums to 5, so the checksum is FB.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f = {uint8_t(payload.size() >> 8), uint8_t(payload.size())};
  f.insert(f.end(), payload.begin(), payload.end());
  uint8_t sum = 0;
  for (uint8_t b : f) sum += b;
  f.push_back(uint8_t(0 - sum));
  return f;
}

// The payload is 11 bytes longer than the image: three leading bytes, a four-byte big-endian
// length and four zero bytes at the end. The image can therefore have at most 65524 bytes.
std::vector<uint8_t> BootUpload(const std::vector<uint8_t>& image) {
  uint32_t n = uint32_t(image.size());
  std::vector<uint8_t> p = {'$', 'S', 0x00, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  p.insert(p.end(), image.begin(), image.end());
  p.insert(p.end(), 4, 0x00);
  return Frame(p);
}

// A file that cannot be opened gives the same empty result as an empty one.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace SimHost
