// The host's end of the emulated chip's line: the raw port on the pty slave
// and the framing of host requests.
#include "sim/harness/host_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace HostLine {

namespace {

// The one open line, shared by all the calls below; -1 means closed, which lets Close run at any
// time, even twice.
int Fd = -1;

// B0 marks an unsupported rate. As a termios speed it would mean hang up, so SetSpeed refuses it
// before touching the port.
speed_t SpeedCode(uint32_t baud) {
  switch (baud) {
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return B0;
  }
}

}  // namespace

bool Open(const std::string& path, uint32_t baud) {
  Close();
  Fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (Fd < 0) return false;
  // Further opens of the slave by unprivileged processes now fail, so nobody else can take bytes
  // from this line.
  ioctl(Fd, TIOCEXCL);
  termios t{};
  if (tcgetattr(Fd, &t) != 0) return Close(), false;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
  // The raw settings go in first because SetSpeed reads the attributes back and changes only the
  // speed in them.
  if (tcsetattr(Fd, TCSANOW, &t) != 0 || !SetSpeed(baud)) return Close(), false;
  tcflush(Fd, TCIOFLUSH);
  return true;
}

void Close() {
  if (Fd >= 0) close(Fd);
  Fd = -1;
}

bool SetSpeed(uint32_t baud) {
  termios t{};
  speed_t code = SpeedCode(baud);
  if (code == B0 || tcgetattr(Fd, &t) != 0) return false;
  cfsetispeed(&t, code);
  cfsetospeed(&t, code);
  return tcsetattr(Fd, TCSADRAIN, &t) == 0;
}

bool Write(const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(Fd, bytes.data() + done, bytes.size() - done);
    // A write may take only part of the bytes; the loop carries on from what was accepted.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

Bytes Read(size_t count, int timeoutMs) {
  Bytes got;
  while (got.size() < count) {
    pollfd p{Fd, POLLIN, 0};
    // The timeout starts afresh for each chunk, so it bounds the gap between bytes and not the
    // whole read.
    if (poll(&p, 1, timeoutMs) <= 0) break;
    uint8_t buf[4096];
    ssize_t n = read(Fd, buf, std::min(sizeof buf, count - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

int ReadByte(int timeoutMs) {
  Bytes b = Read(1, timeoutMs);
  return b.empty() ? NO_BYTE : b[0];
}

// A byte that breaks the silence is consumed, so a later Read does not see it.
bool Quiet(int quietMs) {
  return ReadByte(quietMs) == NO_BYTE;
}

// Chosen so that the bytes plus their checksum add up to 0 modulo 256: 00 02 01 02 sums to 05 and
// gives FB.
uint8_t Checksum(const Bytes& bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return uint8_t(-sum);
}

Bytes Frame(const Bytes& payload) {
  Bytes frame{uint8_t(payload.size() >> 8), uint8_t(payload.size())};
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(Checksum(frame));
  return frame;
}

int SendFrame(const Bytes& payload) {
  if (!Write(Frame(payload))) return NO_BYTE;
  return ReadByte();
}

bool ReceiveFrame(Bytes* payload) {
  Bytes header = Read(2);
  if (header.size() != 2) return false;
  size_t length = size_t(header[0]) << 8 | header[1];
  Bytes body = Read(length);
  // A frame cut short gets neither ACK nor NAK; only a complete one is answered, by its checksum.
  int check = ReadByte();
  if (body.size() != length || check == NO_BYTE) return false;
  Bytes all = header;
  all.insert(all.end(), body.begin(), body.end());
  bool good = Checksum(all) == uint8_t(check);
  if (!Write({good ? ACK : NAK})) return false;
  *payload = body;
  return good;
}

bool Exchange(const Bytes& request, Bytes* reply) {
  return SendFrame(request) == ACK && ReceiveFrame(reply);
}

Bytes BigEndian32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// An image of 258 bytes has the length field 00 00 01 02 and makes a payload of 3 + 4 + 258 + 4 =
// 269 bytes.
Bytes BootUpload(const Bytes& image) {
  Bytes payload{'$', 'S', 0x00};
  Bytes length = BigEndian32(uint32_t(image.size()));
  payload.insert(payload.end(), length.begin(), length.end());
  payload.insert(payload.end(), image.begin(), image.end());
  payload.insert(payload.end(), 4, 0x00);
  return payload;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace HostLine
