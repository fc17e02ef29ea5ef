/*
 * Drives the host end of a serial line, from raw terminal setup up to checksummed frames answered
 * with ACK or NAK. Exchange sends a request through SendFrame and, once that is acknowledged,
 * collects the reply with ReceiveFrame. All traffic goes through one shared descriptor, so Open
 * must succeed first. BootUpload only builds a payload, which the caller still has to send.
 */
#include "loader_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace LoaderLine {

namespace {

int Fd = -1;

speed_t SpeedCode(uint32_t baud) { return baud == 115200 ? B115200 : B38400; }

}  // namespace

bool Open(const char* path, uint32_t baud) {
  Close();
  Fd = open(path, O_RDWR | O_NOCTTY);
  if (Fd < 0) return false;
  termios t{};
  if (tcgetattr(Fd, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
  if (tcsetattr(Fd, TCSANOW, &t) != 0) return false;
  return SetSpeed(baud);
}

void Close() {
  if (Fd >= 0) close(Fd);
  Fd = -1;
}

bool SetSpeed(uint32_t baud) {
  termios t{};
  if (tcgetattr(Fd, &t) != 0) return false;
  cfsetispeed(&t, SpeedCode(baud));
  cfsetospeed(&t, SpeedCode(baud));
  // TCSADRAIN lets bytes already written leave at the old speed before the new one applies.
  return tcsetattr(Fd, TCSADRAIN, &t) == 0;
}

bool Write(const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the data, so the loop goes on from what was accepted.
    ssize_t n = write(Fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

int ReadByte(int timeoutMs) {
  pollfd p{Fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) != 1) return NO_BYTE;
  uint8_t b;
  return read(Fd, &b, 1) == 1 ? b : NO_BYTE;
}

// The time-out applies to each byte, not to the whole read. On failure, out keeps the bytes that
// did arrive.
bool Read(Bytes* out, size_t count, int timeoutMs) {
  out->clear();
  while (out->size() < count) {
    int b = ReadByte(timeoutMs);
    if (b == NO_BYTE) return false;
    out->push_back(uint8_t(b));
  }
  return true;
}

bool Quiet(int quietMs) { return ReadByte(quietMs) == NO_BYTE; }

uint8_t Checksum(const Bytes& bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return uint8_t(-sum);
}

Bytes Frame(const Bytes& payload) {
  Bytes frame{uint8_t(payload.size() >> 8), uint8_t(payload.size())};
  frame.insert(frame.end(), payload.begin(), payload.end());
  // The checksum covers the length bytes too: payload 0x23 becomes 00 01 23 DC.
  frame.push_back(Checksum(frame));
  return frame;
}

int SendFrame(const Bytes& payload) {
  if (!Write(Frame(payload))) return NO_BYTE;
  return ReadByte();
}

bool ReceiveFrame(Bytes* payload) {
  Bytes header;
  if (!Read(&header, 2)) return false;
  Bytes body;
  if (!Read(&body, size_t(header[0]) << 8 | header[1], WAIT_MS)) return false;
  int check = ReadByte();
  if (check == NO_BYTE) return false;
  Bytes all = header;
  all.insert(all.end(), body.begin(), body.end());
  bool good = Checksum(all) == uint8_t(check);
  // Only a complete frame is answered; the time-outs above return without a NAK.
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

Bytes BootUpload(const Bytes& image) {
  Bytes payload{'$', 'S', 0x00};
  Bytes length = BigEndian32(uint32_t(image.size()));
  payload.insert(payload.end(), length.begin(), length.end());
  payload.insert(payload.end(), image.begin(), image.end());
  // With the seven bytes in front, the payload is 11 bytes longer than the image.
  payload.insert(payload.end(), 4, 0x00);
  return payload;
}

}  // namespace LoaderLine
