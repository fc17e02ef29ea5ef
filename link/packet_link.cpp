// Frames, acknowledgements and the field cursor over the PacketBuffer.
#include "link/packet_link.h"

#include <cstring>

#include "link/link_trace.h"
#include "link/serial_port.h"

// Commands travel as length-prefixed, checksummed frames, and each frame is answered by one ACK or
// NAK byte. A caller resets the cursor, puts its fields, calls ExchangeCommand, gets the reply's
// fields and ends with ReplyFullyRead. Request and reply share PacketBuffer and one cursor, so
// only one exchange can be in progress and the reply destroys the request. Functions that fail on
// the link return 0 and leave the reason in LastLinkFault.
uint8_t PacketBuffer[PACKET_BUFFER_SIZE];
uint32_t ReplyLength = 0;
LinkFault LastLinkFault = LINK_FAULT_NONE;

namespace {
uint32_t gCursor = 0;
// With no handler set, ExchangeCommand makes a single attempt through ExchangeOnce.
ExchangeHandler gHandler = {nullptr, nullptr};

struct LinkFaultEntry {
  LinkFault fault;
  const char* text;
};

// clang-format off
// fault                       plain words
const LinkFaultEntry LINK_FAULTS[] = {
    {LINK_FAULT_NONE,            "no fault"},
    {LINK_FAULT_WRITE,           "the frame could not be written to the port"},
    {LINK_FAULT_NO_ANSWER,       "no answer to the frame"},
    {LINK_FAULT_NAK,             "the chip refused the frame (NAK)"},
    {LINK_FAULT_BAD_ANSWER,      "the frame was answered with a byte that is neither ACK nor NAK"},
    {LINK_FAULT_NO_REPLY,        "no reply came"},
    {LINK_FAULT_REPLY_CUT,       "the reply was lost part way"},
    {LINK_FAULT_REPLY_TOO_LONG,  "the reply was longer than any reply"},
    {LINK_FAULT_REPLY_CHECKSUM,  "the reply arrived damaged (bad checksum)"},
    {LINK_FAULT_REPLY_TAG,       "the reply was not the one asked for"},
    {LINK_FAULT_REPLY_LENGTH,    "the reply had the wrong length"},
    {LINK_FAULT_LOADER_CHECKSUM, "the loader reported a checksum other than its image's"},
};
// clang-format on

uint32_t Fault(LinkFault fault) {
  // Returning 0 lets a caller record the reason and fail in one statement.
  LastLinkFault = fault;
  return 0;
}
}  // namespace

const char* LinkFaultText(LinkFault fault) {
  for (const LinkFaultEntry& e : LINK_FAULTS) {
    if (e.fault == fault) return e.text;
  }
  return "an unknown fault";
}

// The result makes the covered bytes and the checksum add up to 0 modulo 256: bytes 00 01 06 sum
// to 07, so the checksum is F9.
uint8_t FrameChecksum(const uint8_t* bytes, uint32_t count) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum = uint8_t(sum + bytes[i]);
  return uint8_t(0 - sum);
}

uint32_t SendFrame(uint8_t* buffer, uint32_t n) {
  return WriteFrame(buffer, n) && ReadAnswer();
}

uint32_t WriteFrame(uint8_t* buffer, uint32_t n) {
  // The payload moves up 2 bytes in place to make room for the length, so the buffer must hold n +
  // 3 bytes. Afterwards it no longer starts with the payload, and sending again requires building
  // the request anew.
  std::memmove(buffer + 2, buffer, n);
  buffer[0] = uint8_t(n >> 8);
  buffer[1] = uint8_t(n);
  buffer[n + 2] = FrameChecksum(buffer, n + 2);
  // Cleared for each frame, so a fault found later belongs to this exchange.
  LastLinkFault = LINK_FAULT_NONE;
  uint32_t put = 0;
  if (!SerialPort::Write(buffer, n + 3, &put) || put != n + 3) return Fault(LINK_FAULT_WRITE);
  LinkTrace::Frame(true, buffer + 2, n, true);
  return 1;
}

uint32_t ReadAnswer() {
  uint8_t answer = 0;
  uint32_t got = 0;
  if (!SerialPort::Read(&answer, 1, &got) || got != 1) return Fault(LINK_FAULT_NO_ANSWER);
  LinkTrace::Answer(false, answer);
  if (answer == NAK) return Fault(LINK_FAULT_NAK);
  return answer == ACK ? 1 : Fault(LINK_FAULT_BAD_ANSWER);
}

uint32_t ReceiveFrame(uint8_t* buffer, uint32_t* n) {
  uint32_t got = 0;
  bool read = SerialPort::Read(buffer, 2, &got);
  // Nothing received is kept apart from a single length byte, which shows that a reply had begun.
  if (!read || got == 0) return Fault(LINK_FAULT_NO_REPLY);
  if (got != 2) return Fault(LINK_FAULT_REPLY_CUT);
  uint32_t length = uint32_t(buffer[0]) << 8 | buffer[1];
  // The length is bounded before it sets the size of the next read. No answer byte is sent in this
  // case.
  if (length > REPLY_MAX) return Fault(LINK_FAULT_REPLY_TOO_LONG);
  // The header's part of the checksum is taken now because the next read overwrites those two
  // bytes with the payload.
  uint8_t head = FrameChecksum(buffer, 2);
  if (!SerialPort::Read(buffer, length + 1, &got) || got != length + 1) return Fault(LINK_FAULT_REPLY_CUT);
  uint8_t body = FrameChecksum(buffer, length + 1);
  // Both parts are negated sums, so they add up to 0 exactly when header, payload and checksum
  // byte together do.
  uint8_t answer = uint8_t(head + body) == 0 ? ACK : NAK;
  LinkTrace::Frame(false, buffer, length, answer == ACK);
  uint32_t put = 0;
  if (!SerialPort::Write(&answer, 1, &put) || put != 1) return Fault(LINK_FAULT_WRITE);
  LinkTrace::Answer(true, answer);
  *n = length;
  // The answer and the length are already out when a bad checksum is reported; this function does
  // not wait for the frame to be sent again.
  return answer == ACK ? 1 : Fault(LINK_FAULT_REPLY_CHECKSUM);
}

void FieldCursor::Reset() {
  gCursor = 0;
}

void FieldCursor::PutU8(uint8_t v) {
  PacketBuffer[gCursor++] = v;
}

void FieldCursor::PutU16(uint16_t v) {
  PutU8(uint8_t(v >> 8));
  PutU8(uint8_t(v));
}

void FieldCursor::PutU32(uint32_t v) {
  PutU16(uint16_t(v >> 16));
  PutU16(uint16_t(v));
}

// The cursor is not compared with the buffer's size, so callers must keep the whole request within
// PACKET_BUFFER_SIZE.
void FieldCursor::PutBytes(const uint8_t* bytes, uint32_t count) {
  std::memcpy(PacketBuffer + gCursor, bytes, count);
  gCursor += count;
}

uint8_t FieldCursor::GetU8() {
  return PacketBuffer[gCursor++];
}

uint16_t FieldCursor::GetU16() {
  // The high byte is read in its own statement because C++ does not fix the order of two calls
  // within one | expression.
  uint16_t hi = GetU8();
  return uint16_t(hi << 8 | GetU8());
}

uint32_t FieldCursor::GetU32() {
  uint32_t hi = GetU16();
  return hi << 16 | GetU16();
}

uint32_t FieldCursor::GetText(char* out, uint32_t capacity) {
  // The search stops at the end of the buffer or of out, whichever is nearer. When no zero is
  // found, neither out nor the cursor changes.
  uint32_t limit = PACKET_BUFFER_SIZE - gCursor;
  if (capacity < limit) limit = capacity;
  const void* zero = std::memchr(PacketBuffer + gCursor, 0, limit);
  if (!zero) return 0;
  // The 1 added counts the terminating zero, so it is copied and skipped as well.
  uint32_t length = uint32_t(static_cast<const uint8_t*>(zero) - (PacketBuffer + gCursor)) + 1;
  std::memcpy(out, PacketBuffer + gCursor, length);
  gCursor += length;
  return 1;
}

void FieldCursor::GetBytes(uint8_t* out, uint32_t count) {
  std::memcpy(out, PacketBuffer + gCursor, count);
  gCursor += count;
}

uint32_t FieldCursor::Distance() {
  return gCursor;
}

uint32_t ExchangeCommand(uint8_t replyTag) {
  // A handler takes over the whole exchange, and its result is passed on unchanged.
  if (gHandler.exchange) return gHandler.exchange(gHandler.context, replyTag);
  return ExchangeOnce(replyTag);
}

void SetExchangeHandler(ExchangeHandler handler) {
  gHandler = handler;
}

uint32_t ExchangeOnce(uint8_t replyTag) {
  if (!SendFrame(PacketBuffer, FieldCursor::Distance())) return 0;
  // The cursor gives the request's length until the frame is sent, and must return to 0 before the
  // reply's tag is read.
  FieldCursor::Reset();
  if (!ReceiveFrame(PacketBuffer, &ReplyLength)) return 0;
  return FieldCursor::GetU8() == replyTag ? 1 : Fault(LINK_FAULT_REPLY_TAG);
}

uint32_t ReplyFullyRead() {
  // Catches both unread bytes and fields read past the reply's end, since the getters do not check
  // ReplyLength themselves.
  return FieldCursor::Distance() == ReplyLength ? 1 : Fault(LINK_FAULT_REPLY_LENGTH);
}
