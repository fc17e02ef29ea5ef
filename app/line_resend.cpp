// Resending a request whose frame was refused or whose reply was lost.
#include "app/line_resend.h"

#include <cstring>

#include "link/packet_link.h"
#include "link/serial_port.h"

namespace {

struct RepeatEntry {
  uint8_t tag;
  LineResend::Repeat repeat;
};

// Requests the agent serves. A query, a read or a checksum changes
// nothing; programming the same bytes again leaves them as they are (NOR
// bits only go from 1 to 0, and the same 0s again change none); setting the
// program chunk again sets the same value. An erase served twice costs a
// second erase, the identify and the compressed stream hold state on the
// agent that a second request would change: those go again only when the
// agent refused their frame. Every other request (the loader's, the end of
// the connection) is never sent twice.
// clang-format off
const RepeatEntry REPEATS[] = {
    {CMD_IDENTIFY,           LineResend::IF_REFUSED},
    {CMD_DEFINE,             LineResend::IF_REFUSED},
    {CMD_ERASE_SECTOR,       LineResend::IF_REFUSED},
    {CMD_RELEASE,            LineResend::IF_REFUSED},
    {CMD_BEGIN_COMPRESSED,   LineResend::IF_REFUSED},
    {CMD_COMPRESSED_DATA,    LineResend::IF_REFUSED},
    {CMD_END_COMPRESSED,     LineResend::IF_REFUSED},
    {CMD_PROGRAM,            LineResend::ALWAYS},
    {CMD_READ,               LineResend::ALWAYS},
    {CMD_GET_SIZE,           LineResend::ALWAYS},
    {CMD_GET_SECTOR_COUNT,   LineResend::ALWAYS},
    {CMD_SECTOR_INFO,        LineResend::ALWAYS},
    {CMD_CHECK_PROGRAMMABLE, LineResend::ALWAYS},
    {CMD_BLANK_CHECK,        LineResend::ALWAYS},
    {CMD_SET_PROGRAM_CHUNK,  LineResend::ALWAYS},
    {CMD_GET_VERSION,        LineResend::ALWAYS},
    {CMD_FLASH_CRC,          LineResend::ALWAYS},
    {CMD_FLASH_CRC32,        LineResend::ALWAYS},
    {CMD_SECTOR_CRC32,       LineResend::ALWAYS},
};
// clang-format on

// How a failed try left the two ends.
enum Loss {
  NOT_SERVED,     // the agent refused the frame and waits for the next one
  REPLY_REFUSED,  // served; its reply came damaged and was answered NAK
  REPLY_MISSING,  // served; its reply did not come in full and is unanswered
  UNKNOWN,        // no or no sensible answer to the frame, or a reply that was not this one's
};

Loss LossOf(LinkFault fault) {
  switch (fault) {
    case LINK_FAULT_NAK:
      return NOT_SERVED;
    case LINK_FAULT_REPLY_CHECKSUM:
      return REPLY_REFUSED;
    case LINK_FAULT_NO_REPLY:
    case LINK_FAULT_REPLY_CUT:
    case LINK_FAULT_REPLY_TOO_LONG:
      return REPLY_MISSING;
    default:
      return UNKNOWN;
  }
}

bool MaySendAgain(LineResend::Repeat repeat, Loss loss) {
  if (loss == NOT_SERVED) return repeat != LineResend::NEVER;
  if (loss == REPLY_REFUSED || loss == REPLY_MISSING) return repeat == LineResend::ALWAYS;
  return false;
}

// Back in step after a reply that did not come in full: the rest of it
// (or all of it, from an agent still at work) is read and dropped until the
// line has been quiet for a read time-out, then the agent, which waits for
// the answer to its reply, is given one (NAK: it does not look at it).
// 0 when the answer cannot be written.
uint32_t Resynchronise() {
  uint8_t drop[64];
  uint32_t got = 0;
  do {
    if (!SerialPort::Read(drop, sizeof drop, &got)) return 0;
  } while (got != 0);
  uint8_t answer = NAK;
  uint32_t put = 0;
  return SerialPort::Write(&answer, 1, &put) && put == 1;
}

}  // namespace

LineResend::LineResend() {
  SetExchangeHandler({&LineResend::Exchange, this});
}

LineResend::~LineResend() {
  SetExchangeHandler({nullptr, nullptr});
}

LineResend::Repeat LineResend::RepeatOf(uint8_t requestTag) {
  for (const RepeatEntry& e : REPEATS) {
    if (e.tag == requestTag) return e.repeat;
  }
  return NEVER;
}

uint32_t LineResend::Exchange(void* self, uint8_t replyTag) {
  return static_cast<LineResend*>(self)->Exchange(replyTag);
}

// The request stands at the start of PacketBuffer, the cursor behind it;
// each try sends a copy of it, as the link's single try would.
uint32_t LineResend::Exchange(uint8_t replyTag) {
  uint32_t length = FieldCursor::Distance();
  Repeat repeat = length ? RepeatOf(PacketBuffer[0]) : NEVER;
  if (repeat == NEVER) return ExchangeOnce(replyTag);
  std::memcpy(request_.data(), PacketBuffer, length);
  for (uint32_t attempt = 1;; ++attempt) {
    if (ExchangeOnce(replyTag)) return 1;
    Loss loss = LossOf(LastLinkFault);
    if (attempt == TRIES || !MaySendAgain(repeat, loss)) return 0;
    if (loss == REPLY_MISSING && !Resynchronise()) return 0;
    FieldCursor::Reset();
    FieldCursor::PutBytes(request_.data(), length);
    ++resent_;
  }
}
