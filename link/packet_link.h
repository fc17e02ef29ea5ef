#pragma once
// The frame layer shared by every exchange with the GPS chip: length-counted
// frames with a two's-complement checksum, each answered by ACK or NAK, the
// single PacketBuffer, and the FieldCursor that writes requests and reads
// replies (big-endian fields).
#include <cstdint>

#include "protocol/protocol.h"

// Why the last exchange failed, as far as the host can tell; the result
// codes stay as they are and this only says more about them.
enum LinkFault : uint32_t {
  LINK_FAULT_NONE,
  LINK_FAULT_WRITE,            // the frame could not be written in full
  LINK_FAULT_NO_ANSWER,        // no answer byte came after the frame
  LINK_FAULT_NAK,              // the chip answered the frame with NAK
  LINK_FAULT_BAD_ANSWER,       // the answer byte was neither ACK nor NAK
  LINK_FAULT_NO_REPLY,         // no reply frame started
  LINK_FAULT_REPLY_CUT,        // the reply frame stopped before its end
  LINK_FAULT_REPLY_TOO_LONG,   // the reply announced more than the buffer holds
  LINK_FAULT_REPLY_CHECKSUM,   // the reply's checksum was wrong (answered NAK)
  LINK_FAULT_REPLY_TAG,        // the reply was not the one asked for
  LINK_FAULT_REPLY_LENGTH,     // the reply's length was not its command's
  LINK_FAULT_LOADER_CHECKSUM,  // the loader reported a checksum other than its image's
};

// Set by every failing exchange; a successful one leaves LINK_FAULT_NONE.
extern LinkFault LastLinkFault;
// A few plain words for a fault, such as "no answer to the frame".
const char* LinkFaultText(LinkFault fault);

// The largest reply payload: payload and checksum byte fill the buffer.
const uint32_t REPLY_MAX = PACKET_BUFFER_SIZE - 1;

extern uint8_t PacketBuffer[PACKET_BUFFER_SIZE];
// The payload length of the reply last received by a command exchange.
extern uint32_t ReplyLength;

// (0 - sum of the bytes) AND 0xFF; 0 for no bytes.
uint8_t FrameChecksum(const uint8_t* bytes, uint32_t count);

// Frames the n payload bytes at the start of buffer in place (buffer needs
// n + 3 bytes), writes the frame in one call and reads the one-byte answer.
// 1 only when the whole frame was written and answered with ACK.
uint32_t SendFrame(uint8_t* buffer, uint32_t n);
// SendFrame's two halves, for frames sent ahead of their answers: frames
// and writes (1 when written in full), and reads one answer (1 for ACK).
uint32_t WriteFrame(uint8_t* buffer, uint32_t n);
uint32_t ReadAnswer();

// Receives a frame: its payload lands at buffer[0..n-1], its checksum at
// buffer[n]; answers ACK for a good checksum, NAK otherwise. 1 only after
// ACK. A frame that does not arrive in full within the read time-outs is not
// answered. buffer must be PacketBuffer-sized: a frame announcing more than
// REPLY_MAX payload bytes is refused before its body is read, unanswered.
uint32_t ReceiveFrame(uint8_t* buffer, uint32_t* n);

namespace FieldCursor {
void Reset();
void PutU8(uint8_t v);
void PutU16(uint16_t v);
void PutU32(uint32_t v);
void PutBytes(const uint8_t* bytes, uint32_t count);
uint8_t GetU8();
uint16_t GetU16();
uint32_t GetU32();
// Copies the zero-terminated text at the cursor, with its zero, into out
// and moves past the zero. 0 (cursor unmoved) when no zero lies within
// capacity bytes or within the buffer.
uint32_t GetText(char* out, uint32_t capacity);
// Copies count bytes at the cursor into out and moves past them; the caller
// has checked that the reply holds them.
void GetBytes(uint8_t* out, uint32_t count);
// Bytes between the buffer's start and the cursor.
uint32_t Distance();
}  // namespace FieldCursor

// One request and its reply: sends the request put since the last
// FieldCursor::Reset, receives the reply into PacketBuffer (ReplyLength) and
// reads its tag, leaving the cursor behind it. 1 when all of that worked and
// the tag is replyTag. Tried once, unless a handler has taken the exchanges
// over.
uint32_t ExchangeCommand(uint8_t replyTag);
// ExchangeCommand's single try, for a handler to build on.
uint32_t ExchangeOnce(uint8_t replyTag);

// A layer above may take over every command exchange (the command line
// resends a refused frame); exchange gives ExchangeCommand's result. A
// handler with no exchange puts the single try back.
struct ExchangeHandler {
  uint32_t (*exchange)(void* context, uint8_t replyTag);
  void* context;
};
void SetExchangeHandler(ExchangeHandler handler);

// The exact-length rule: 1 when the fields read so far are the whole reply.
uint32_t ReplyFullyRead();
