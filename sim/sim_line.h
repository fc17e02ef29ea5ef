#pragma once
// The chip's UART and the serial line to the host: a pseudo-terminal whose
// slave the host opens. Bytes travel on the emulator's virtual clock (ps):
// a host byte is presented to the UART receiver 10 bit times after the
// previous one at the host's line speed, and a byte the chip sends keeps
// the transmitter busy for 10 bit times at the UART's rate. When the two
// rates differ by more than 3 % the receiving side gets a garbled byte.
// The chip's receiver holds at most RX_FIFO_DEPTH arrived bytes; a byte
// that arrives while it is full is lost (an overrun), as on the hardware.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace SimLine {

constexpr uint32_t UART_BASE = 0x80030000;
constexpr uint32_t UART_CTRL = UART_BASE + 0x0;
constexpr uint32_t UART_STATUS = UART_BASE + 0x2;
constexpr uint32_t UART_TXDATA = UART_BASE + 0x4;
constexpr uint32_t UART_RXDATA = UART_BASE + 0x6;
constexpr uint32_t UART_DIVISOR = UART_BASE + 0x8;
constexpr uint16_t STATUS_RX_READY = 0x0010;
constexpr uint16_t STATUS_TX_BUSY = 0x0040;
constexpr uint64_t PS_PER_S = 1000000000000ull;
// The receive FIFO of a 16550-class UART.
constexpr size_t RX_FIFO_DEPTH = 16;

struct LineFaults {
  uint32_t dropToChip = 0, dropFromChip = 0;
  uint32_t corruptToChip = 0, corruptFromChip = 0;
  uint32_t silentAfter = 0;
  uint32_t powerLossAfter = 0;
};

// A fault the line injected, for the trace.
struct FaultMark {
  uint64_t atPs;
  std::string text;
};

struct Byte {
  uint8_t value;
  uint64_t atPs;  // arrival at the receiver
  uint32_t baud;  // the sender's rate
};

struct State {
  int master = -1;
  int slaveHold = -1;  // keeps the slave open so the master never hangs up
  std::string slavePath;
  std::deque<Byte> rx;  // host to chip, by arrival time: the FIFO, then the line
  std::deque<Byte> tx;  // chip to host, by completion time
  uint64_t lastRxPs = 0;
  uint64_t txBusyUntilPs = 0;
  uint8_t rxData = 0;            // UART_RXDATA holds the last byte taken
  std::string pendingOut;        // bytes the master could not take yet
  uint32_t toChipCount = 0;      // bytes read from the host
  uint64_t toHostCount = 0;      // bytes written to the host's end
  uint32_t fromChipCount = 0;    // bytes the chip sent
  uint32_t takenCount = 0;       // bytes the chip's receiver took
  uint32_t overrunCount = 0;     // bytes lost at a full receive FIFO
  bool powerLoss = false;        // the power-loss fault has fired
  std::vector<FaultMark> marks;  // faults injected since the caller last looked
  LineFaults faults;
};

// Opens the pseudo-terminal, raw 8N1 at 38400 baud; false and *error on failure.
bool Open(State& s, std::string* error);
void Close(State& s);

// Both ends' rates within 3 % of each other.
bool RatesMatch(uint32_t a, uint32_t b);
// What a receiver at the wrong rate makes of a byte.
uint8_t Garble(uint8_t value);
uint32_t HostBaud(const State& s);  // the host's current line speed

// Reads what the host has written and queues it; delivers the chip's bytes
// whose transmission has finished by nowPs. Returns how many host bytes it
// queued: they are the last entries of s.rx (faults applied). With
// readHost false it only delivers (the caller has host bytes queued).
size_t Pump(State& s, uint64_t nowPs, bool readHost = true);
// The earliest future line event (a host byte arriving, the transmitter
// finishing), 0 when none is scheduled.
uint64_t NextEventPs(const State& s, uint64_t nowPs);

// Drops the bytes that have arrived by nowPs beyond a full receive FIFO;
// returns how many it dropped (they count in overrunCount) and sets
// *firstLostPs to the first one's arrival. Between two takes the FIFO only
// fills, so the bytes lost are those that arrived after the first
// RX_FIFO_DEPTH: settling before every take is exact.
size_t Settle(State& s, uint64_t nowPs, uint64_t* firstLostPs);
uint16_t Status(const State& s, uint64_t nowPs);
// Takes the oldest byte in the receive FIFO at the UART's rate; false when
// none has arrived. *value is what the receiver sees. The caller settles
// the FIFO first.
bool Take(State& s, uint64_t nowPs, uint32_t uartBaud, uint8_t* value);
// Starts sending a byte; returns the byte as it goes on the line (faults
// applied) and false when the byte is lost (drop fault, fallen silent).
bool Send(State& s, uint64_t nowPs, uint32_t uartBaud, uint8_t value, uint8_t* onLine);
// Power loss or a restart in the boot ROM: bytes in transmission are lost.
void ResetTransmitter(State& s, uint64_t nowPs);

}  // namespace SimLine
