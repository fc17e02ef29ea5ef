// The UART and its pseudo-terminal on the virtual clock: host bytes queued
// with their arrival times, chip bytes timed by the UART's rate, the
// garbling of a speed mismatch and the injected line faults.
#include "sim/sim_line.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>

#include <unistd.h>
#include "platform/posix/serial_speed.h"

#include <algorithm>
#include <cstdio>

namespace SimLine {
namespace {

// Bounds the backlog for a host that has stopped reading: 1 MiB, beyond which Flush discards the
// oldest bytes.
constexpr size_t PENDING_OUT_LIMIT = 1 << 20;

std::string Hex(uint8_t v) {
  char buf[8];
  snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

void Mark(State& s, uint64_t atPs, const std::string& text) {
  s.marks.push_back({atPs, text});
}

// Line speed constants of termios and their rates.
struct Speed {
  speed_t code;
  uint32_t baud;
};

// clang-format off
const Speed SPEEDS[] = {
    // termios code  baud
    {B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},
    {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
    {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};
// clang-format on

uint64_t ByteTimePs(uint32_t baud) {
  // Ten bit times per byte: start bit, eight data bits, stop bit. At 38400 baud that is 260416666
  // ps. A rate of 0 is treated as 1 to avoid dividing by zero.
  return 10 * PS_PER_S / (baud ? baud : 1);
}

void Flush(State& s) {
  while (!s.pendingOut.empty()) {
    ssize_t n = write(s.master, s.pendingOut.data(), s.pendingOut.size());
    // The master is non-blocking, so a full terminal buffer ends the loop here and the rest waits
    // in pendingOut for the next Pump.
    if (n <= 0) break;
    s.pendingOut.erase(0, size_t(n));
    s.toHostCount += uint64_t(n);
  }
  if (s.pendingOut.size() > PENDING_OUT_LIMIT) s.pendingOut.erase(0, s.pendingOut.size() - PENDING_OUT_LIMIT);
}

}  // namespace

// On failure the descriptors opened so far stay in s, and Close releases them.
bool Open(State& s, std::string* error) {
  s.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (s.master < 0 || grantpt(s.master) != 0 || unlockpt(s.master) != 0) {
    *error = "cannot create a pseudo-terminal";
    return false;
  }
  const char* name = ptsname(s.master);
  if (!name) {
    *error = "cannot name the pseudo-terminal";
    return false;
  }
  s.slavePath = name;
  // Without O_NONBLOCK, Pump would stall the emulator whenever the host has written nothing or its
  // buffer is full.
  fcntl(s.master, F_SETFL, fcntl(s.master, F_GETFL) | O_NONBLOCK);
  s.slaveHold = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios t;
  if (s.slaveHold < 0 || tcgetattr(s.slaveHold, &t) != 0) {
    *error = "cannot open the pseudo-terminal's slave";
    return false;
  }
  // Raw mode keeps the terminal layer from echoing, translating or line-buffering the binary
  // protocol bytes.
  cfmakeraw(&t);
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  tcsetattr(s.slaveHold, TCSANOW, &t);
  return true;
}

void Close(State& s) {
  if (s.slaveHold >= 0) close(s.slaveHold);
  if (s.master >= 0) close(s.master);
  s.slaveHold = s.master = -1;
}

bool RatesMatch(uint32_t a, uint32_t b) {
  if (a == 0 || b == 0) return false;
  uint32_t hi = std::max(a, b), lo = std::min(a, b);
  // The difference is measured against the lower rate, limit included: 38400 and 39552 differ by
  // 1152, exactly 3 %, and match, while 39553 does not.
  return (hi - lo) * 100u <= uint64_t(lo) * 3u;
}

// The byte sampled one bit off, with the top bit flipped so that it never
// equals what was sent.
uint8_t Garble(uint8_t value) {
  // Rotates left by one, then flips the top bit: 0x41 becomes 0x82, then 0x02. Equality with the
  // input would need all bits alike and yet bit 7 unlike bit 6, which cannot be.
  return uint8_t(((value << 1) | (value >> 7)) ^ 0x80);
}

uint32_t HostBaud(const State& s) {
  termios t;
  // The pseudo-terminal's two ends share these settings, so the master sees the speed the host set
  // on the slave. On failure the 0 returned matches no rate, and bytes are garbled.
  if (tcgetattr(s.master, &t) != 0) return 0;
  speed_t code = cfgetospeed(&t);
  for (const Speed& sp : SPEEDS)
    if (sp.code == code) return sp.baud;
  return SerialSpeed::GetAny(s.master);  // a rate the constants do not name
}

size_t Pump(State& s, uint64_t nowPs, bool readHost) {
  size_t queued = 0;
  uint8_t buf[4096];
  ssize_t n = readHost ? read(s.master, buf, sizeof buf) : 0;
  uint32_t host = n > 0 ? HostBaud(s) : 0;
  for (ssize_t i = 0; i < n; i++) {
    uint8_t v = buf[i];
    s.toChipCount++;
    // Each byte starts after the previous one ends, or now if the line was idle. Two bytes read
    // together at time 0 at 38400 baud arrive after about 260 and 521 microseconds.
    uint64_t atPs = std::max(nowPs, s.lastRxPs) + ByteTimePs(host);
    // The count was raised just above, so faults number bytes from 1 and a setting of 0 leaves the
    // fault off. A dropped byte is counted but does not advance lastRxPs.
    if (s.toChipCount == s.faults.dropToChip) {
      Mark(s, atPs, "fault: host byte " + std::to_string(s.toChipCount) + " (" + Hex(v) + ") dropped");
      continue;
    }
    if (s.toChipCount == s.faults.corruptToChip) {
      Mark(s, atPs,
           "fault: host byte " + std::to_string(s.toChipCount) + " corrupted, " + Hex(v) + " -> " + Hex(v ^ 0xFF));
      v ^= 0xFF;
    }
    s.lastRxPs = atPs;
    s.rx.push_back({v, s.lastRxPs, host});
    queued++;
  }
  // The host's speed is looked up only when a byte is due, and it is the speed at delivery, not at
  // sending, that decides whether the byte is garbled.
  if (!s.tx.empty() && s.tx.front().atPs <= nowPs) {
    host = HostBaud(s);
    while (!s.tx.empty() && s.tx.front().atPs <= nowPs) {
      const Byte& b = s.tx.front();
      s.pendingOut.push_back(char(RatesMatch(b.baud, host) ? b.value : Garble(b.value)));
      s.tx.pop_front();
    }
  }
  // Runs even when no byte became due, so that leftovers from an earlier full buffer are retried.
  if (!s.pendingOut.empty()) Flush(s);
  return queued;
}

uint64_t NextEventPs(const State& s, uint64_t nowPs) {
  uint64_t next = 0;
  if (!s.rx.empty() && s.rx.front().atPs > nowPs) next = s.rx.front().atPs;
  if (s.txBusyUntilPs > nowPs && (next == 0 || s.txBusyUntilPs < next)) next = s.txBusyUntilPs;
  return next;
}

size_t Settle(State& s, uint64_t nowPs, uint64_t* firstLostPs) {
  size_t arrived = 0;
  while (arrived < s.rx.size() && s.rx[arrived].atPs <= nowPs) arrived++;
  // With 20 bytes arrived, entries 16 to 19 are erased and 4 are reported lost; bytes still on
  // their way behind them are kept.
  if (arrived <= RX_FIFO_DEPTH) return 0;
  *firstLostPs = s.rx[RX_FIFO_DEPTH].atPs;
  size_t lost = arrived - RX_FIFO_DEPTH;
  s.rx.erase(s.rx.begin() + RX_FIFO_DEPTH, s.rx.begin() + arrived);
  s.overrunCount += uint32_t(lost);
  return lost;
}

uint16_t Status(const State& s, uint64_t nowPs) {
  uint16_t status = 0;
  if (!s.rx.empty() && s.rx.front().atPs <= nowPs) status |= STATUS_RX_READY;
  if (nowPs < s.txBusyUntilPs) status |= STATUS_TX_BUSY;
  return status;
}

bool Take(State& s, uint64_t nowPs, uint32_t uartBaud, uint8_t* value) {
  if (s.rx.empty() || s.rx.front().atPs > nowPs) return false;
  const Byte& b = s.rx.front();
  s.rxData = RatesMatch(b.baud, uartBaud) ? b.value : Garble(b.value);
  s.rx.pop_front();
  s.takenCount++;
  // Only the flag and the mark are set here; this last byte is still handed over, and acting on
  // the power loss is left to the caller.
  if (s.takenCount == s.faults.powerLossAfter) {
    s.powerLoss = true;
    Mark(s, nowPs, "fault: power lost after byte " + std::to_string(s.takenCount) + " received");
  }
  *value = s.rxData;
  return true;
}

bool Send(State& s, uint64_t nowPs, uint32_t uartBaud, uint8_t value, uint8_t* onLine) {
  s.fromChipCount++;
  // The transmitter is timed before the faults are applied, so the chip sees a lost byte take as
  // long to send as any other.
  s.txBusyUntilPs = std::max(nowPs, s.txBusyUntilPs) + ByteTimePs(uartBaud);
  if (s.faults.silentAfter && s.fromChipCount > s.faults.silentAfter) {
    // Marks only the first swallowed byte: with silentAfter 100, that is byte 101. Silence is
    // tested before the drop and corrupt faults, so those cannot fire after it.
    if (s.fromChipCount == s.faults.silentAfter + 1)
      Mark(s, nowPs, "fault: the chip falls silent after byte " + std::to_string(s.faults.silentAfter) + " sent");
    return false;
  }
  if (s.fromChipCount == s.faults.dropFromChip) {
    Mark(s, nowPs, "fault: chip byte " + std::to_string(s.fromChipCount) + " (" + Hex(value) + ") dropped");
    return false;
  }
  if (s.fromChipCount == s.faults.corruptFromChip) {
    Mark(s, nowPs,
         "fault: chip byte " + std::to_string(s.fromChipCount) + " corrupted, " + Hex(value) + " -> " +
             Hex(uint8_t(value ^ 0xFF)));
    value ^= 0xFF;
  }
  s.tx.push_back({value, s.txBusyUntilPs, uartBaud});
  *onLine = value;
  return true;
}

void ResetTransmitter(State& s, uint64_t nowPs) {
  // Only unfinished bytes are lost. Those already moved to pendingOut had completed their
  // transmission and still reach the host.
  s.tx.clear();
  s.txBusyUntilPs = nowPs;
}

}  // namespace SimLine
