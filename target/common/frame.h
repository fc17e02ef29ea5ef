#pragma once
// The chip side of the serial link: polled UART byte I/O and the frame
// format (16-bit big-endian length, payload, two's-complement checksum,
// answered by one ACK or NAK byte). Nothing here times out.
#include "protocol/protocol.h"
#include "target/common/regs.h"

// Inlined into every frame loop: at the fastest line speed a byte arrives
// every 40 processor cycles, and a call and return cost a quarter of that.
__attribute__((always_inline)) inline uint8_t UartReadByte() {
  while (!(Regs::Reg16(Regs::UART_STATUS) & Regs::UART_STATUS_RX_READY)) {
  }
  return uint8_t(Regs::Reg16(Regs::UART_RXDATA));
}

inline void UartWriteByte(uint8_t b) {
  while (Regs::Reg16(Regs::UART_STATUS) & Regs::UART_STATUS_TX_BUSY) {
  }
  Regs::Reg16(Regs::UART_TXDATA) = b;
}

// Frames the n payload bytes at the start of buf in place (buf needs n + 3
// bytes), sends them and reads the peer's answer with Read. True when it
// was ACK.
template <uint8_t (*Read)() = UartReadByte>
inline bool SendFrame(uint8_t* buf, uint32_t n) {
  uint8_t sum = 0;
  for (uint32_t i = n; i > 0; --i) {
    buf[i + 1] = buf[i - 1];
    sum += buf[i - 1];
  }
  buf[0] = uint8_t(n >> 8);
  buf[1] = uint8_t(n);
  sum += buf[0] + buf[1];
  buf[n + 2] = uint8_t(-sum);
  for (uint32_t i = 0; i < n + 3; ++i) UartWriteByte(buf[i]);
  return Read() == ACK;
}

// Receives one frame: payload at buf[0..n-1], checksum at buf[n]. Answers
// ACK when the checksum is good, else NAK. A frame whose payload and
// checksum do not fit the capacity is read to its end, dropped, and NAKed,
// so nothing is written past the buffer. True only after ACK. Read takes
// the incoming bytes in order.
template <uint8_t (*Read)() = UartReadByte>
inline bool ReceiveFrame(uint8_t* buf, uint32_t capacity, uint32_t* n) {
  uint8_t hi = Read();
  uint8_t lo = Read();
  uint32_t len = uint32_t(hi) << 8 | lo;
  uint8_t sum = hi + lo;
  bool fits = len + 1 <= capacity;
  for (uint32_t i = 0; i <= len; ++i) {
    uint8_t b = Read();
    sum += b;
    if (fits) buf[i] = b;
  }
  bool good = fits && sum == 0;
  UartWriteByte(good ? ACK : NAK);
  *n = len;
  return good;
}
