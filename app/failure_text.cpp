// The failure sentences.
#include "app/failure_text.h"

#include <cstdarg>
#include <cstdio>

#include "link/flash_commands.h"
#include "link/packet_link.h"
#include "link/serial_port.h"
#include "link/target_connection.h"
#include "platform/platform.h"
#include "platform/printf_format.h"

namespace {

// Turns recorded faults and result codes into sentences for the user. The Cause functions read the
// last fault kept by the serial port, the link and the connection, so they must run before another
// exchange overwrites it. Each gives a cause and an advice, and Plainly joins these with the step
// table's letter and flash state. An empty string in either place makes Plainly use the step's own
// words.
const char PROGRAM[] = "gps-fw-update";
const char CHECK_LINE[] = "check the cable and that nothing else uses the line; a wrong speed also garbles frames";

// PRINTF_FORMAT names the format as argument 1 and the first value as argument 2, which lets the
// compiler check the values against the format.
std::string Format(const char* format, ...) PRINTF_FORMAT(1, 2);
std::string Format(const char* format, ...) {
  // vsnprintf cuts longer text at 399 characters and still ends it with a null.
  char text[400];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// What the fault the port recorded means.
FailureText::Explanation PortCause(uint32_t speed) {
  const char* port = Platform::SerialPortName(UpdateSequence::PORT_NAME);
  const char* reason = Platform::SerialErrorText();
  if (SerialPort::LastFault == SerialPort::FAULT_OPEN) {
    return {Format("cannot open %s: %s", port, reason), "check that --port names the GPS chip's serial device"};
  }
  if (SerialPort::LastFault == SerialPort::FAULT_SPEED) {
    return {Format("%s refused the line speed %u: %s", port, speed, reason),
            "check that the serial port supports that speed, or give a lower --speed"};
  }
  // Reached for the faults that are neither open nor speed; ConnectCause sends the settings and
  // purge faults here.
  return {Format("%s refused the line settings (38400 baud, 8 data bits, no parity, one stop bit): %s", port, reason),
          "check that --port names a serial port"};
}

// What a fault of the link means at the stage the open had reached.
FailureText::Explanation LinkCause() {
  TargetConnection::Stage stage = TargetConnection::LastStage;
  const char* doing = TargetConnection::StageText(stage);
  // Silence at the loader stage has its own likely cause, a chip not waiting in its boot ROM, so
  // it is tested ahead of the general link faults. The same silence at a later stage falls through
  // to the last return.
  if (stage == TargetConnection::STAGE_LOADER &&
      (LastLinkFault == LINK_FAULT_NO_ANSWER || LastLinkFault == LINK_FAULT_NO_REPLY)) {
    return {"no answer from the boot ROM",
            "check that the chip is in update mode and was reset since the last attempt"};
  }
  if (LastLinkFault == LINK_FAULT_NAK) return {Format("the chip refused a frame (NAK) while %s", doing), CHECK_LINE};
  if (LastLinkFault == LINK_FAULT_REPLY_CUT || LastLinkFault == LINK_FAULT_REPLY_CHECKSUM) {
    return {Format("a reply was lost or damaged while %s", doing), CHECK_LINE};
  }
  // With no link fault recorded, the exchange itself worked, so the clock stage failed on what the
  // chip answered.
  if (stage == TargetConnection::STAGE_CLOCK && LastLinkFault == LINK_FAULT_NONE) {
    return {"the chip reports a reference clock whose code the updater does not know",
            "check that the chip is one this updater supports"};
  }
  // The empty advice lets the step's own advice stand.
  return {Format("%s while %s", LinkFaultText(LastLinkFault), doing), ""};
}

}  // namespace

const char* FailureText::SignalName(int signal) {
  return Platform::InterruptName(signal);
}

std::string FailureText::Plainly(UpdateSequence::Step step, const std::string& cause, const std::string& advice) {
  const UpdateSequence::StepEntry* e = UpdateSequence::StepFor(step);
  // With an empty cause and a given advice, the sentence takes e->failure from the table but keeps
  // the caller's advice; the two are replaced independently.
  return Format("%s: step %c failed: %s; %s. Try: %s.", PROGRAM, e->letter, cause.empty() ? e->failure : cause.c_str(),
                e->flash, advice.empty() ? e->advice : advice.c_str());
}

// Tests run from the host outwards: port faults first, then a speed the chip family cannot hold,
// then a speed the host port refused, and the link last. Changing the order would blame the line
// for a port that never opened.
FailureText::Explanation FailureText::ConnectCause(uint32_t speed) {
  Explanation e;
  uint8_t chipId = TargetConnection::Current.chipId;
  SerialPort::Fault fault = SerialPort::LastFault;
  bool settings = fault == SerialPort::FAULT_SETTINGS || fault == SerialPort::FAULT_PURGE;
  if (fault == SerialPort::FAULT_OPEN || settings) {
    e = PortCause(speed);
  } else if (TargetConnection::LastStage == TargetConnection::STAGE_SPEED && !SpeedHolds(speed, chipId)) {
    char near[32];
    NearSpeedsText(speed, chipId, near, sizeof near);
    e = {Format("the UART of chip family 0x%02X cannot come within %u %% of %u baud", chipId, SPEED_TOLERANCE_PERCENT,
                speed),
         std::string("--speed with the nearest speeds that work: ") + near};
  } else if (fault == SerialPort::FAULT_SPEED) {
    e = PortCause(speed);
  } else {
    e = LinkCause();
  }
  const char* gps = Platform::GpsControlProblem();
  // Added to whichever cause was chosen, since a failed GPS control command can leave the chip out
  // of update mode and so lie behind the other symptoms.
  if (*gps) e.cause += Format(", likely because the GPS control command failed (%s)", gps);
  return e;
}

FailureText::Explanation FailureText::StepCause(UpdateSequence::Step step) {
  // No link fault means that the line worked, so the empty explanation leaves the step's own words
  // in place.
  if (LastLinkFault == LINK_FAULT_NONE) return {};
  const UpdateSequence::StepEntry* e = UpdateSequence::StepFor(step);
  if (LastLinkFault == LINK_FAULT_NAK) {
    return {Format("the GPS chip refused a frame (NAK) while the updater was to %s", e->action), CHECK_LINE};
  }
  return {Format("the line to the GPS chip failed (%s) while the updater was to %s", LinkFaultText(LastLinkFault),
                 e->action),
          "check the cable and the chip's power, then run the update again"};
}

FailureText::Explanation FailureText::FlashResultCause(uint32_t result) {
  struct Words {
    uint32_t status;
    const char* cause;
    const char* advice;
  };
  const Words WORDS[] = {
      {FLASH_ERR_ERASE, "a sector did not erase", "run it again; if it fails at the same sector, the flash is faulty"},
      {FLASH_ERR_PROGRAM, "the flash did not take the data", "run it again"},
      {FLASH_ERR_NO_FLASH, "no flash part answered on the chip's first chip select",
       "check that the board has its flash fitted and powered"},
      {FLASH_ERR_UNKNOWN_PART, "the flash part is not one the agent knows",
       "run 'gps-fw-update parts' for the parts it knows, and 'gps-fw-update info -v' to see the ids the part "
       "answered"},
      {FLASH_ERR_RANGE, "the range does not lie within the flash", "give a range inside the flash (see info)"},
      {FLASH_ERR_BUS_WIDTH, "the flash's data bus is neither 16 nor 32 bits wide",
       "check that the chip select is set up for the board's flash"},
      {FLASH_ERR_CHIP, "the agent does not support this GPS chip", "check that the chip is one this updater supports"},
  };
  // A link failure comes first and is worded from LastLinkFault, because ERR_LINK is not a status
  // in the table.
  if (result == ERR_LINK) {
    return {Format("the line to the GPS chip failed (%s)", LinkFaultText(LastLinkFault)),
            "check the cable and the chip's power, then run it again"};
  }
  for (const Words& w : WORDS) {
    if (w.status == result) return {w.cause, w.advice};
  }
  // A status without a row is still reported by number, so the user has something to quote.
  return {Format("the flash agent refused the request (status %u)", result), "run it again with -v to see which"};
}

std::string FailureText::Stopped(int signal, UpdateSequence::Step step, bool wasOpen) {
  const UpdateSequence::StepEntry* e = UpdateSequence::StepFor(step);
  // The closing sentence about the boot ROM appears only if the connection had been open; the
  // flash state comes from the step's table entry.
  return Format("%s: stopped by %s during step %c (%s); %s.%s", PROGRAM, SignalName(signal), e->letter, e->action,
                e->flash, wasOpen ? " The GPS chip is back in its boot ROM: run the update again to finish it." : "");
}
