// Boot upload of the loader and block upload of the agent.
#include "link/target_upload.h"

#include "link/packet_link.h"

namespace {
const uint8_t BOOT_UPLOAD_KIND = 0x53;  // "S"
const uint32_t BOOT_REPLY_LENGTH = 2;

uint32_t Refused(LinkFault fault) {
  LastLinkFault = fault;
  return 0;
}

// Sends the request put at the cursor and receives a reply of which only
// the first byte counts; 1 when that byte is replyTag.
uint32_t BlockExchange(uint8_t replyTag) {
  if (!SendFrame(PacketBuffer, FieldCursor::Distance())) return 0;
  if (!ReceiveFrame(PacketBuffer, &ReplyLength)) return 0;
  return PacketBuffer[0] == replyTag ? 1 : Refused(LINK_FAULT_REPLY_TAG);
}
}  // namespace

uint32_t UploadLoader(const uint8_t* image, uint32_t length) {
  if (length > LOADER_MAX) return 0;
  FieldCursor::Reset();
  FieldCursor::PutU8(CMD_BOOT_UPLOAD);
  FieldCursor::PutU8(BOOT_UPLOAD_KIND);
  FieldCursor::PutU8(0x00);
  FieldCursor::PutU32(length);
  FieldCursor::PutBytes(image, length);
  FieldCursor::PutU32(0);
  if (!SendFrame(PacketBuffer, FieldCursor::Distance())) return 0;
  uint32_t n = 0;
  if (!ReceiveFrame(PacketBuffer, &n)) return 0;
  if (n != BOOT_REPLY_LENGTH) return Refused(LINK_FAULT_REPLY_LENGTH);
  if (PacketBuffer[0] != ReplyTag(CMD_BOOT_UPLOAD)) return Refused(LINK_FAULT_REPLY_TAG);
  return PacketBuffer[1] == FrameChecksum(image, length) ? 1 : Refused(LINK_FAULT_LOADER_CHECKSUM);
}

uint32_t UploadAgent(const uint8_t* image, uint32_t length) {
  for (uint32_t offset = 0; offset < length;) {
    uint32_t k = length - offset < AGENT_BLOCK_MAX ? length - offset : AGENT_BLOCK_MAX;
    FieldCursor::Reset();
    FieldCursor::PutU8(CMD_WRITE_BLOCK);
    FieldCursor::PutU32(offset);
    FieldCursor::PutBytes(image + offset, k);
    if (!BlockExchange(ReplyTag(CMD_WRITE_BLOCK))) return 0;
    offset += k;
  }
  FieldCursor::Reset();
  FieldCursor::PutU8(CMD_RUN);
  FieldCursor::PutU32(0);
  return BlockExchange(ReplyTag(CMD_RUN));
}
