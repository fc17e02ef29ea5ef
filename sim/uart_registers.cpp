// The UART's registers as the CPU reads and writes them; the UART's state
// and timing are the line's (sim/sim_line.h).
#include "sim/chip_state.h"

namespace ChipSim {

namespace {

// A program waiting on the UART reads the same status again within a few
// instructions; that skips virtual time to the line's next event. A status
// read now and then inside other work (a program polling the line while it
// computes) is not a wait.
uint16_t ReadUartStatus(Chip* c) {
  uint16_t status = SimLine::Status(c->line, c->nowPs);
  bool waiting = !(status & SimLine::STATUS_RX_READY) || (status & SimLine::STATUS_TX_BUSY);
  bool close = c->instructions - c->lastStatusInstructions <= BUSY_WAIT_INSTRUCTIONS;
  c->idleReads = status == c->lastStatus && close ? c->idleReads + 1 : 0;
  c->lastStatus = status;
  c->lastStatusInstructions = c->instructions;
  if (waiting && c->idleReads >= 1) {
    WaitForEvent(c);
    status = SimLine::Status(c->line, c->nowPs);
  }
  return status;
}

}  // namespace

uint32_t ReadUart(Chip* c, uint32_t address) {
  if (address == SimLine::UART_STATUS) return ReadUartStatus(c);
  c->lastStatus = 0xFFFF;
  if (address == SimLine::UART_RXDATA) {
    uint8_t v = 0;
    TakeByte(c, &v);
    if (c->line.powerLoss) uc_emu_stop(c->uc);
    return c->line.rxData;
  }
  if (address == SimLine::UART_DIVISOR) return c->regs.uartDivisor;
  return 0;
}

void WriteUart(Chip* c, uint32_t address, uint32_t value) {
  c->lastStatus = 0xFFFF;
  if (address == SimLine::UART_DIVISOR) c->regs.uartDivisor = uint16_t(value);
  if (address != SimLine::UART_TXDATA) return;
  uint8_t onLine = 0;
  if (SimLine::Send(c->line, c->nowPs, ChipRegs::UartBaud(c->regs), uint8_t(value), &onLine))
    ProtocolTrace::Feed(c->trace, ProtocolTrace::CHIP_TO_HOST, onLine, c->line.txBusyUntilPs);
}

bool IsUart(uint32_t address) {
  return address >= SimLine::UART_BASE && address < SimLine::UART_BASE + 0x10;
}

}  // namespace ChipSim
