// The UART's registers as the CPU reads and writes them; the UART's state
// and timing are the line's (sim/sim_line.h).
#include "sim/chip_state.h"

namespace ChipSim {

namespace {

// The program polls the line: it takes a byte from the receive FIFO
// (took) or sees it empty. A byte it takes after seeing the FIFO empty
// arrived while the program worked: the stretch since the last poll is a
// poll gap that mattered. One that ends in an empty FIFO took no byte's
// time (the host was not sending).
void NotePoll(Chip* c, bool took) {
  uint64_t instructions = c->instructions - c->lastPollInstructions;
  if (took && instructions > c->pollGap.instructions) {
    c->pollGap.instructions = instructions;
    c->pollGap.ns = (c->nowPs - c->lastPollPs) / PS_PER_NS;
    c->pollGap.startPc = c->lastPollPc;
    c->pollGap.endPc = c->blockPc;
  }
  c->lastPollPc = c->blockPc;
  c->lastPollInstructions = c->instructions;
  c->lastPollPs = c->nowPs;
}

// A program waiting on the UART reads the same status again within a few
// instructions; that skips virtual time to the line's next event. A status
// read now and then inside other work (a program polling the line while it
// computes) is not a wait.
uint16_t ReadUartStatus(Chip* c) {
  uint16_t status = SimLine::Status(c->line, c->nowPs);
  if (!(status & SimLine::STATUS_RX_READY)) NotePoll(c, false);
  bool waiting = !(status & SimLine::STATUS_RX_READY) || (status & SimLine::STATUS_TX_BUSY);
  bool close = c->instructions - c->lastStatusInstructions <= BUSY_WAIT_INSTRUCTIONS;
  c->idleReads = status == c->lastStatus && close ? c->idleReads + 1 : 0;
  c->lastStatus = status;
  c->lastStatusInstructions = c->instructions;
  if (waiting && c->idleReads >= 1) {
    WaitForEvent(c);
    status = SimLine::Status(c->line, c->nowPs);
    // It waited for a byte with nothing else to do: no gap.
    if (!(c->lastStatus & SimLine::STATUS_RX_READY)) NotePoll(c, false);
  }
  return status;
}

// A program that reaches the UART between two reads of a busy flash
// location is not only waiting for the flash: the second read must not skip
// time past the line bytes the program would have taken meanwhile.
void EndFlashPoll(Chip* c) {
  c->lastFlashOffset = 0xFFFFFFFF;
}

}  // namespace

uint32_t ReadUart(Chip* c, uint32_t address) {
  EndFlashPoll(c);
  if (address == SimLine::UART_STATUS) return ReadUartStatus(c);
  c->lastStatus = 0xFFFF;
  if (address == SimLine::UART_RXDATA) {
    NotePoll(c, true);
    uint8_t v = 0;
    TakeByte(c, &v);
    if (c->line.powerLoss) uc_emu_stop(c->uc);
    return c->line.rxData;
  }
  if (address == SimLine::UART_DIVISOR) return c->regs.uartDivisor;
  return 0;
}

void WriteUart(Chip* c, uint32_t address, uint32_t value) {
  EndFlashPoll(c);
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
