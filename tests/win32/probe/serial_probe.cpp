// Drives the serial port layer over the Win32 platform for the Wine tests,
// which hold the other end of the line (a pseudo-terminal) and answer:
//   serial_probe PORT settings   open at 38400, send 'A', wait for 'B';
//                                115200, send 'C', wait for 'D'; close
//   serial_probe PORT bytes      open at 115200, send the 256 byte values,
//                                read 256 back and say whether they match
//   serial_probe PORT read N     open at 115200, send 'R', read N bytes,
//                                print how many came and how long it took
// Prints one result line; exit status 0 when every step went as asked.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/serial_port.h"

namespace {

const uint32_t OPEN_SPEED = 38400;
const uint32_t FINAL_SPEED = 115200;

int Fail(const char* what) {
  std::printf("failed: %s\n", what);
  return 1;
}

bool Send(uint8_t byte) {
  uint32_t put = 0;
  return SerialPort::Write(&byte, 1, &put) && put == 1;
}

bool Expect(uint8_t byte) {
  uint8_t got = 0;
  uint32_t n = 0;
  return SerialPort::Read(&got, 1, &n) && n == 1 && got == byte;
}

int Settings(const char* port) {
  if (!SerialPort::Open(port, OPEN_SPEED)) return Fail("open");
  if (!Send('A') || !Expect('B')) return Fail("exchange at 38400");
  if (!SerialPort::SetSpeed(FINAL_SPEED)) return Fail("speed");
  if (!Send('C') || !Expect('D')) return Fail("exchange at 115200");
  SerialPort::Close();
  std::printf("closed\n");
  return 0;
}

int Bytes(const char* port) {
  uint8_t out[256], in[256];
  for (int i = 0; i < 256; ++i) out[i] = uint8_t(i);
  uint32_t put = 0, got = 0;
  if (!SerialPort::Open(port, FINAL_SPEED)) return Fail("open");
  if (!SerialPort::Write(out, sizeof out, &put) || put != sizeof out) return Fail("write");
  if (!SerialPort::Read(in, sizeof in, &got) || got != sizeof in) return Fail("read");
  SerialPort::Close();
  if (std::memcmp(in, out, sizeof in) != 0) return Fail("the bytes read back differ");
  std::printf("same\n");
  return 0;
}

int TimedRead(const char* port, uint32_t count) {
  static uint8_t buffer[4096];
  if (count > sizeof buffer || !SerialPort::Open(port, FINAL_SPEED)) return Fail("open");
  if (!Send('R')) return Fail("write");
  uint32_t got = 0;
  ULONGLONG start = GetTickCount64();
  uint32_t ok = SerialPort::Read(buffer, count, &got);
  ULONGLONG elapsed = GetTickCount64() - start;
  SerialPort::Close();
  std::printf("ok %u got %u ms %llu\n", ok, got, elapsed);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[2], "settings") == 0) return Settings(argv[1]);
  if (argc == 3 && std::strcmp(argv[2], "bytes") == 0) return Bytes(argv[1]);
  if (argc == 4 && std::strcmp(argv[2], "read") == 0) return TimedRead(argv[1], uint32_t(std::atoi(argv[3])));
  std::fprintf(stderr, "usage: serial_probe PORT settings|bytes|read N\n");
  return 2;
}
