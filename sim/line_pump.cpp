// The line between host and chip as the chip's thread serves it: host bytes
// pumped from the pseudo-terminal into the receive FIFO and the trace, the
// state published to WaitQuiet, and the wait for the next event.
#include "sim/chip_state.h"

#include <poll.h>
#include <unistd.h>

namespace ChipSim {

namespace {

// Faults the line injected since the last look, into the trace.
void MarkLineFaults(Chip* c) {
  for (const SimLine::FaultMark& m : c->line.marks) ProtocolTrace::Note(c->trace, m.atPs, m.text);
  c->line.marks.clear();
}

// Drops what arrived beyond a full receive FIFO and marks it in the trace.
void SettleFifo(Chip* c) {
  uint64_t atPs = 0;
  size_t lost = SimLine::Settle(c->line, c->nowPs, &atPs);
  if (lost) ProtocolTrace::Note(c->trace, atPs, "UART receive overrun: " + std::to_string(lost) + " bytes lost");
}

}  // namespace

// The oldest byte in the receive FIFO, as SimLine::Take.
bool TakeByte(Chip* c, uint8_t* value) {
  SettleFifo(c);
  return SimLine::Take(c->line, c->nowPs, ChipRegs::UartBaud(c->regs), value);
}

// Host bytes are read from the pty when few are left in the queue (and at
// every slice end): the read is a system call.
void PumpLine(Chip* c, bool always) {
  SettleFifo(c);
  bool readHost = always || c->line.rx.size() < HOST_READ_LOW_WATER;
  size_t queued = SimLine::Pump(c->line, c->nowPs, readHost);
  // Only a running program reads frames; the boot ROM's hunt reports what
  // it took (StartUpload), and normal running ignores the host.
  if (c->stage != STAGE_CPU) queued = 0;
  for (size_t i = c->line.rx.size() - queued; i < c->line.rx.size(); i++) {
    const SimLine::Byte& b = c->line.rx[i];
    ProtocolTrace::Frame f = ProtocolTrace::Feed(c->trace, ProtocolTrace::HOST_TO_CHIP, b.value, b.atPs);
    ProgramGuard::NoteHostFrame(c, f);
    if (f.complete && f.checksumGood && !f.payload.empty() && c->phase == PHASE_AGENT)
      UpdatePhases::NoteRequest(c->phases, f.payload[0], b.atPs - c->idlePs);
  }
  MarkLineFaults(c);
}

uint64_t FlashNextEventPs(const Chip* c) {
  uint64_t next = 0;
  for (const NorFlash::Bus& b : c->buses) {
    uint64_t t = NorFlash::BusNextEventNs(b) * PS_PER_NS;
    if (t > c->nowPs && (next == 0 || t < next)) next = t;
  }
  return next;
}

void Publish(Chip* c, bool idle) {
  {
    std::lock_guard<std::mutex> g(c->publishMu);
    c->pub = {idle, c->stage == STAGE_HALTED, c->line.toChipCount, c->line.toHostCount, c->nowPs};
  }
  c->published.notify_all();
}

// Waits, with the lock released, until the host writes or a stop is asked
// for; at most timeoutMs (-1: no limit).
void WaitOnHost(Chip* c, int timeoutMs) {
  pollfd fds[3] = {{c->line.master, POLLIN, 0}, {c->wake[0], POLLIN, 0}, {c->modeLine.fd, POLLIN, 0}};
  c->mu.unlock();
  poll(fds, c->modeLine.fd >= 0 ? 3 : 2, timeoutMs);
  c->mu.lock();
  if (fds[2].revents & POLLIN) c->modeLineCalled = true;
}

namespace {

bool ModeLineWaiting(const Chip* c) {
  return c->modeLineCalled || c->modeLineRequest >= 0;
}

}  // namespace

// The CPU (or the boot ROM) has nothing to do until the next event: skip
// virtual time to it (in real time: wait for it), or, with nothing
// scheduled, wait for the host.
void WaitForEvent(Chip* c) {
  PumpLine(c);
  uint64_t next = SimLine::NextEventPs(c->line, c->nowPs);
  uint64_t flash = FlashNextEventPs(c);
  if (flash && (next == 0 || flash < next)) next = flash;
  if (next && c->opt.realtime) {
    uint64_t wall = WallPs(c);
    if (wall < next) WaitOnHost(c, int((next - wall) / 1000000000ull) + 1);
    AdvanceTo(c, std::min(next, WallPs(c)));
  } else if (next) {
    AdvanceTo(c, next);
  } else if (!c->stopRequested) {
    Publish(c, c->line.rx.empty());
    WaitOnHost(c, c->opt.realtime ? 10 : 1000);
    Publish(c, false);
    if (c->opt.realtime) AdvanceIdle(c, WallPs(c));
  }
  PumpLine(c);
  if (c->stopRequested || c->flushPending || ModeLineWaiting(c)) uc_emu_stop(c->uc);
}

}  // namespace ChipSim
