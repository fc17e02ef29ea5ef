// The host side of the flash agent's commands.
#include "link/flash_commands.h"

#include <cstring>

#include "link/packet_link.h"
#include "link/target_connection.h"

// Flash operations become packet exchanges with the agent on the chip. A request function writes
// its tag and fields into the shared PacketBuffer, exchanges it and reads the reply's fields in
// order, so nothing else may move the field cursor in between. Its 1 means only that the exchange
// worked; the agent's verdict is in LastAgentStatus, which the next status reply overwrites. The
// host operations merge both into one code and split long ranges into several requests. A
// compressed stream is begun, fed and ended in that order, either one full exchange per chunk or
// through a window of frames whose answers are read later.
uint32_t LastAgentStatus = 0;

namespace {

const char AGENT_VERSION[] = "2.0";
// The program chunk the agent is given per 16-bit device on the bus.
const uint32_t CHUNK_PER_CHIP_SHIFT = 5;

// Sends the request at the cursor, checks the reply tag and reads the
// status word into LastAgentStatus. The caller reads the remaining fields.
uint32_t StatusExchange(uint8_t requestTag) {
  // A failed exchange leaves LastAgentStatus at the value of an earlier command, so callers must
  // look at the return value first.
  if (!ExchangeCommand(ReplyTag(requestTag))) return 0;
  // The tag check has consumed byte 0, so the status is bytes 1 to 4 and further fields start at
  // byte 5.
  LastAgentStatus = FieldCursor::GetU32();
  return 1;
}

// A request whose reply carries the status word alone.
uint32_t StatusOnly(uint8_t requestTag) {
  // The length check comes after the status is stored, so a reply with extra bytes still fails
  // although LastAgentStatus is already new.
  return StatusExchange(requestTag) && ReplyFullyRead();
}

// Resetting the cursor first makes the request overwrite the previous reply, so fields of that
// reply must be read before this call.
void PutRequest(uint8_t tag) {
  FieldCursor::Reset();
  FieldCursor::PutU8(tag);
}

// A host operation's result from its request function's.
uint32_t Result(uint32_t exchanged) {
  // The argument is evaluated before this body runs, so LastAgentStatus already belongs to the
  // exchange just made.
  return exchanged ? LastAgentStatus : ERR_LINK;
}

// Runs request over count items (bytes or sectors) from offset in pieces of
// at most piece items, stopping at the first failed exchange or status.
template <typename Item, typename Request>
uint32_t InPieces(uint32_t offset, Item* data, uint32_t count, Request request, uint32_t piece = FLASH_DATA_MAX) {
  // A count of 0 makes no request and gives 0. With a count of piece + 1 the first request takes
  // piece items and the second takes 1, its offset and data both moved on by piece. Pieces done
  // before a failure stay done; nothing is rolled back.
  while (count != 0) {
    uint32_t k = count < piece ? count : piece;
    if (!request(offset, data, k)) return ERR_LINK;
    if (LastAgentStatus != FLASH_OK) return LastAgentStatus;
    // The offset advances by items, the same unit as the pointer: byte offsets for data, sector
    // indexes for digests.
    offset += k;
    data += k;
    count -= k;
  }
  return 0;
}

}  // namespace

uint32_t RequestIdentify(uint32_t chipSelect, uint32_t offset, uint32_t* interleave, uint32_t* eraseSuspend,
                         FlashInfo* info) {
  PutRequest(CMD_IDENTIFY);
  FieldCursor::PutU32(chipSelect);
  FieldCursor::PutU32(offset);
  FieldCursor::PutU32(0);  // keepOpenMask: no interrupt stays enabled
  FieldCursor::PutU32(0);  // suspendMask: no interrupt suspends an erase
  if (!StatusExchange(CMD_IDENTIFY)) return 0;
  *interleave = FieldCursor::GetU32();
  *eraseSuspend = FieldCursor::GetU32();
  // The texts have variable length, so every later field is found only by reading the fields
  // before it in exactly this order.
  if (!FieldCursor::GetText(info->name, FLASH_TEXT_CAPACITY)) return 0;
  if (!FieldCursor::GetText(info->maker, FLASH_TEXT_CAPACITY)) return 0;
  info->deviceId = FieldCursor::GetU16();
  info->makerId = FieldCursor::GetU16();
  info->size = FieldCursor::GetU32();
  uint8_t regionCount = FieldCursor::GetU8();
  // The count comes from the chip and is checked before the loop, which would otherwise write past
  // the caller's regions array. The fields already stored in info stay changed on this failure.
  if (regionCount > FLASH_REGION_CAPACITY) return 0;
  info->regionCount = regionCount;
  for (uint32_t i = 0; i < regionCount; ++i) {
    info->regions[i].sectorCount = FieldCursor::GetU32();
    info->regions[i].sectorSize = FieldCursor::GetU32();
  }
  info->commandSet = FieldCursor::GetU8();
  info->flags = FieldCursor::GetU16();
  return ReplyFullyRead();
}

uint32_t RequestSetProgramChunk(uint32_t chunk) {
  PutRequest(CMD_SET_PROGRAM_CHUNK);
  FieldCursor::PutU32(chunk);
  return StatusOnly(CMD_SET_PROGRAM_CHUNK);
}

// The data follows the 9 bytes of tag, offset and count in PacketBuffer. This function does not
// split or bound count; FlashProgram does that by passing pieces of at most FLASH_DATA_MAX.
uint32_t RequestProgram(uint32_t offset, const uint8_t* data, uint32_t count) {
  PutRequest(CMD_PROGRAM);
  FieldCursor::PutU32(offset);
  FieldCursor::PutU32(count);
  FieldCursor::PutBytes(data, count);
  return StatusOnly(CMD_PROGRAM);
}

uint32_t RequestEraseSector(uint32_t offset, uint32_t size) {
  PutRequest(CMD_ERASE_SECTOR);
  FieldCursor::PutU32(offset);
  FieldCursor::PutU32(size);
  return StatusOnly(CMD_ERASE_SECTOR);
}

uint32_t RequestRead(uint32_t offset, uint32_t count, uint8_t* data) {
  // Rejected before anything is sent, so LastLinkFault and LastAgentStatus still describe an
  // earlier exchange.
  if (count > FLASH_DATA_MAX) return 0;
  PutRequest(CMD_READ);
  FieldCursor::PutU32(offset);
  FieldCursor::PutU32(count);
  if (!StatusExchange(CMD_READ)) return 0;
  // The cursor stands at 5 after tag and status, so a read of 256 bytes needs a reply of 261.
  // Checking this before the copy keeps stale buffer bytes from passing as flash content.
  if (ReplyLength != FieldCursor::Distance() + count) {
    LastLinkFault = LINK_FAULT_REPLY_LENGTH;
    return 0;
  }
  // The bytes are copied without moving the cursor, so ReplyFullyRead would not hold after this;
  // the length test above takes its place.
  std::memcpy(data, PacketBuffer + FieldCursor::Distance(), count);
  return 1;
}

uint32_t RequestRelease() {
  PutRequest(CMD_RELEASE);
  return StatusOnly(CMD_RELEASE);
}

uint32_t RequestSectorInfo(uint32_t index, uint32_t* offset, uint32_t* size) {
  PutRequest(CMD_SECTOR_INFO);
  FieldCursor::PutU32(index);
  if (!StatusExchange(CMD_SECTOR_INFO)) return 0;
  *offset = FieldCursor::GetU32();
  *size = FieldCursor::GetU32();
  return ReplyFullyRead();
}

uint32_t RequestBlankCheck(uint32_t offset, uint32_t count) {
  PutRequest(CMD_BLANK_CHECK);
  FieldCursor::PutU32(offset);
  FieldCursor::PutU32(count);
  return StatusOnly(CMD_BLANK_CHECK);
}

uint32_t RequestChecksum(uint32_t offset, uint32_t count, uint16_t start, uint16_t* crc) {
  PutRequest(CMD_FLASH_CRC);
  FieldCursor::PutU32(offset);
  FieldCursor::PutU32(count);
  FieldCursor::PutU16(start);
  if (!StatusExchange(CMD_FLASH_CRC)) return 0;
  *crc = FieldCursor::GetU16();
  return ReplyFullyRead();
}

// Passing one call's digest as start of the next continues the CRC over adjoining ranges, with no
// flash bytes crossing the link.
uint32_t RequestChecksum32(uint32_t offset, uint32_t count, uint32_t start, uint32_t* crc) {
  PutRequest(CMD_FLASH_CRC32);
  FieldCursor::PutU32(offset);
  FieldCursor::PutU32(count);
  FieldCursor::PutU32(start);
  if (!StatusExchange(CMD_FLASH_CRC32)) return 0;
  *crc = FieldCursor::GetU32();
  return ReplyFullyRead();
}

uint32_t RequestSectorChecksums(uint32_t index, uint32_t count, uint32_t* crcs) {
  if (count == 0 || count > SECTOR_CRC32_MAX) return 0;
  PutRequest(CMD_SECTOR_CRC32);
  FieldCursor::PutU32(index);
  FieldCursor::PutU32(count);
  if (!StatusExchange(CMD_SECTOR_CRC32)) return 0;
  // A reply with a failing status ends after the status word. It counts as a good exchange and
  // crcs stays untouched, so the caller must check LastAgentStatus before using the digests.
  if (LastAgentStatus != FLASH_OK) return ReplyFullyRead();
  // Each digest takes 4 bytes: for 3 sectors the reply is 5 + 12 = 17 bytes long.
  if (ReplyLength != FieldCursor::Distance() + 4 * count) {
    LastLinkFault = LINK_FAULT_REPLY_LENGTH;
    return 0;
  }
  for (uint32_t i = 0; i < count; ++i) crcs[i] = FieldCursor::GetU32();
  return 1;
}

uint32_t RequestGetSize(uint32_t* size) {
  PutRequest(CMD_GET_SIZE);
  if (!StatusExchange(CMD_GET_SIZE)) return 0;
  *size = FieldCursor::GetU32();
  return ReplyFullyRead();
}

uint32_t RequestGetSectorCount(uint32_t* count) {
  PutRequest(CMD_GET_SECTOR_COUNT);
  if (!StatusExchange(CMD_GET_SECTOR_COUNT)) return 0;
  *count = FieldCursor::GetU32();
  return ReplyFullyRead();
}

uint32_t RequestCheckProgrammable(uint32_t offset, const uint8_t* data, uint32_t count) {
  PutRequest(CMD_CHECK_PROGRAMMABLE);
  FieldCursor::PutU32(offset);
  FieldCursor::PutU32(count);
  FieldCursor::PutBytes(data, count);
  return StatusOnly(CMD_CHECK_PROGRAMMABLE);
}

uint32_t RequestGetVersion(char text[FLASH_TEXT_CAPACITY]) {
  PutRequest(CMD_GET_VERSION);
  if (!StatusExchange(CMD_GET_VERSION)) return 0;
  // Text without a terminating zero within the capacity fails here even when the frame itself
  // arrived intact.
  if (!FieldCursor::GetText(text, FLASH_TEXT_CAPACITY)) return 0;
  return ReplyFullyRead();
}

uint32_t FlashGetVersion(char text[FLASH_TEXT_CAPACITY]) {
  // The size of the array includes its terminating zero, so 4 bytes are copied and text is a
  // complete string.
  std::memcpy(text, AGENT_VERSION, sizeof AGENT_VERSION);
  return 0;
}

uint32_t FlashIdentify(uint32_t chipSelect, uint32_t offset, uint32_t* interleave, FlashInfo* info) {
  uint32_t eraseSuspend = 0;
  // The link result is tested before the status because a failed exchange leaves the status stale.
  if (!RequestIdentify(chipSelect, offset, interleave, &eraseSuspend, info)) return ERR_LINK;
  if (LastAgentStatus != FLASH_OK) return LastAgentStatus;
  // The chunk grows with the number of devices side by side: interleave 1 gives 1 << 5 = 32, and 2
  // gives 64. A status returned from here is that of the chunk command, so a part can be
  // identified and the operation still fail.
  return Result(RequestSetProgramChunk(*interleave << CHUNK_PER_CHIP_SHIFT));
}

uint32_t FlashProgram(uint32_t offset, const uint8_t* data, uint32_t count) {
  // The lambda carries no state; it only adapts the request's parameters to the order InPieces
  // uses.
  return InPieces(offset, data, count,
                  [](uint32_t at, const uint8_t* d, uint32_t k) { return RequestProgram(at, d, k); });
}

uint32_t FlashRead(uint32_t offset, uint8_t* data, uint32_t count) {
  // RequestRead takes count before data, so the lambda swaps the last two arguments.
  return InPieces(offset, data, count, [](uint32_t at, uint8_t* d, uint32_t k) { return RequestRead(at, k, d); });
}

uint32_t FlashCheckProgrammable(uint32_t offset, const uint8_t* data, uint32_t count) {
  return InPieces(offset, data, count,
                  [](uint32_t at, const uint8_t* d, uint32_t k) { return RequestCheckProgrammable(at, d, k); });
}

uint32_t FlashEraseSector(uint32_t offset, uint32_t size) {
  return Result(RequestEraseSector(offset, size));
}

uint32_t FlashRelease() {
  return Result(RequestRelease());
}

uint32_t FlashSectorInfo(uint32_t index, uint32_t* offset, uint32_t* size) {
  return Result(RequestSectorInfo(index, offset, size));
}

uint32_t FlashBlankCheck(uint32_t offset, uint32_t count) {
  return Result(RequestBlankCheck(offset, count));
}

uint32_t FlashChecksum(uint32_t offset, uint32_t count, uint16_t start, uint16_t* crc) {
  return Result(RequestChecksum(offset, count, start, crc));
}

uint32_t FlashChecksum32(uint32_t offset, uint32_t count, uint32_t start, uint32_t* crc) {
  return Result(RequestChecksum32(offset, count, start, crc));
}

uint32_t FlashSectorChecksums(uint32_t index, uint32_t count, uint32_t* crcs) {
  // Here the items are sectors: offset is a sector index and each step moves crcs on by one digest
  // per sector.
  return InPieces(
      index, crcs, count,
      [](uint32_t first, uint32_t* out, uint32_t k) { return RequestSectorChecksums(first, k, out); },
      SECTOR_CRC32_MAX);
}

namespace {

// Reads the stream fields that follow the status of a compressed reply.
uint32_t StreamReply(uint8_t requestTag, StreamState* state) {
  // The state is written only after a successful exchange; on a link failure it keeps what the
  // caller had in it.
  if (!StatusExchange(requestTag)) return 0;
  state->programmed = FieldCursor::GetU32();
  state->fault = FieldCursor::GetU32();
  return ReplyFullyRead();
}

}  // namespace

uint32_t RequestBeginCompressed(uint32_t offset, uint32_t length, StreamState* state) {
  PutRequest(CMD_BEGIN_COMPRESSED);
  FieldCursor::PutU32(offset);
  FieldCursor::PutU32(length);
  return StreamReply(CMD_BEGIN_COMPRESSED, state);
}

uint32_t RequestCompressedData(const uint8_t* data, uint32_t count, StreamState* state) {
  PutRequest(CMD_COMPRESSED_DATA);
  FieldCursor::PutU32(count);
  FieldCursor::PutBytes(data, count);
  return StreamReply(CMD_COMPRESSED_DATA, state);
}

uint32_t RequestStreamData(const uint8_t* data, uint32_t count, StreamWindow* window) {
  // With the window full, one answer is read to free one place before the next frame goes out.
  // This must precede the write, so that no more than STREAM_WINDOW frames are ever unanswered.
  if (window->unanswered == STREAM_WINDOW) {
    if (!ReadAnswer()) return 0;
    --window->unanswered;
  }
  PutRequest(CMD_STREAM_DATA);
  FieldCursor::PutU32(count);
  FieldCursor::PutBytes(data, count);
  // The frame is written without ExchangeCommand, so an installed exchange handler does not see it
  // and no reply frame is awaited. Its answer byte is left for a later ReadAnswer.
  if (!WriteFrame(PacketBuffer, FieldCursor::Distance())) return 0;
  // Counted only once the frame is fully written; a failed write must not leave the window waiting
  // for an answer.
  ++window->unanswered;
  return 1;
}

uint32_t RequestStreamAnswers(StreamWindow* window) {
  // The count drops after each good answer, so on failure unanswered still includes the frame
  // whose answer was missing or refused.
  for (; window->unanswered > 0; --window->unanswered) {
    if (!ReadAnswer()) return 0;
  }
  return 1;
}

uint32_t RequestEndCompressed(StreamState* state) {
  PutRequest(CMD_END_COMPRESSED);
  return StreamReply(CMD_END_COMPRESSED, state);
}

uint32_t FlashBeginCompressed(uint32_t offset, uint32_t length, StreamState* state) {
  return Result(RequestBeginCompressed(offset, length, state));
}

uint32_t FlashCompressedData(const uint8_t* data, uint32_t count, StreamState* state) {
  return Result(RequestCompressedData(data, count, state));
}

uint32_t FlashGetSize(uint32_t* size) {
  return Result(RequestGetSize(size));
}

uint32_t FlashGetSectorCount(uint32_t* count) {
  return Result(RequestGetSectorCount(count));
}

uint32_t FlashAskAgentVersion(char text[FLASH_TEXT_CAPACITY]) {
  return Result(RequestGetVersion(text));
}

uint32_t FlashEndCompressed(StreamState* state) {
  return Result(RequestEndCompressed(state));
}

uint32_t FlashStreamData(const uint8_t* data, uint32_t count, StreamWindow* window) {
  // LastAgentStatus is not consulted, because these frames bring back no status word.
  return RequestStreamData(data, count, window) ? 0 : ERR_LINK;
}

uint32_t FlashEndStream(StreamWindow* window, StreamState* state) {
  // The outstanding answer bytes must be drained first. Otherwise the close command would take an
  // old ACK as its own, and the ones left over would be read as the start of its reply frame.
  if (!RequestStreamAnswers(window)) return ERR_LINK;
  return FlashEndCompressed(state);
}
