// The flash agent's command service. It announces itself to the host,
// then serves one request at a time: decodes its fields, calls the flash
// operation and answers with the reply tag, the status word and the value
// fields. It returns after answering the end of the connection.
#include "protocol/protocol.h"
#include "target/agent/chip_family.h"
#include "target/agent/compressed_program.h"
#include "target/agent/field_cursor.h"
#include "target/agent/flash_identify.h"
#include "target/agent/flash_operations.h"
#include "target/agent/ram_code.h"
#include "target/agent/runtime.h"
#include "target/common/frame.h"
#include "target/common/regs.h"

namespace {

// Registers and values of the exit. CHIP_CONFIG bits 9..8 choose the
// CLOCK_SELECT value restored before the boot ROM is re-entered.
constexpr uint16_t EXIT_PARK_CLOCKS_VALUE = 0x0CCC;
constexpr uint16_t EXIT_PARK_STOP_VALUE = 0x0001;
constexpr uint16_t EXIT_CLOCK_SWITCH_VALUE = 0x0000;
constexpr uint16_t EXIT_CLOCK_SELECT_CONFIG_1 = 0x0014;
constexpr uint16_t EXIT_CLOCK_SELECT_OTHER = 0x0024;
constexpr uint32_t EXIT_CONFIG_SHIFT = 8;
constexpr uint16_t EXIT_CONFIG_MASK = 3;

// The largest request (data behind tag, offset and count) and the largest
// reply (read data behind tag and status), each with its checksum or
// framing, rounded up to whole words.
constexpr uint32_t REQUEST_BUFFER_SIZE = (FLASH_DATA_FIELD + FLASH_DATA_MAX + 1 + 3) & ~3u;
constexpr uint32_t REPLY_BUFFER_SIZE = (FLASH_READ_DATA_FIELD + FLASH_DATA_MAX + FRAME_OVERHEAD + 3) & ~3u;
constexpr uint32_t DESCRIPTION_FIXED = 9;  // device id, maker id, size, region count
constexpr uint32_t DESCRIPTION_TAIL = 3;   // command set, flags

const char VERSION_MARKER[] = "VERSION = 2.0";
constexpr uint32_t VERSION_TEXT_OFFSET = sizeof(VERSION_MARKER) - 4;  // its last three characters

// The values decoded from the current request; each request writes only
// those it carries.
struct CommandFields {
  uint16_t crcStart;
  uint32_t receivedLength;
  uint32_t chipSelect, partOffset, keepOpenMask, suspendMask;
  uint32_t offset;
  uint32_t count;
  const uint8_t* data;
  uint32_t size;
  uint32_t index;
};

// The request lands 3 bytes into its storage, so that the data of a program
// request (behind tag, offset and count) starts on a word and is staged a
// word at a time.
constexpr uint32_t REQUEST_PAD = 3;
static_assert((REQUEST_PAD + FLASH_DATA_FIELD) % 4 == 0, "program data starts on a word");
alignas(4) uint8_t RequestStorage[REQUEST_PAD + REQUEST_BUFFER_SIZE];
uint8_t* const RequestBuffer = RequestStorage + REQUEST_PAD;
alignas(4) uint8_t ReplyBuffer[REPLY_BUFFER_SIZE];
CommandFields CommandParams;
char NameText[FLASH_TEXT_CAPACITY];
char MakerText[FLASH_TEXT_CAPACITY];
FlashRegion DefinedRegions[FLASH_REGION_CAPACITY];

const uint8_t* FrameEnd() {
  return RequestBuffer + CommandParams.receivedLength;
}

void BeginReply(uint8_t requestTag, uint32_t status) {
  FieldCursor::Start(ReplyBuffer);
  FieldCursor::PutU8(ReplyTag(requestTag));
  FieldCursor::PutU32(status);
}

// The next byte from the line: those taken off it while the agent worked
// first, in order. The UART is emptied into the ring first, as reading a
// request that is mostly in the ring takes longer than the UART can hold;
// while none is there, a compressed stream's programming goes on, and with
// nothing to program the agent waits on the UART alone.
// Reading a frame that is in the ring also gives the flash its next word
// every SERVICE_STRIDE bytes.
constexpr uint32_t SERVICE_STRIDE = 32;

uint8_t LineReadByte() {
  for (;;) {
    PollLine();
    uint32_t tail = FlashState.lineTail;
    if (tail != FlashState.lineHead) {
      if (tail % SERVICE_STRIDE == 0) CompressedProgram::Service();
      FlashState.lineTail = tail + 1;
      return FlashState.lineRing[tail % LINE_RING_SIZE];
    }
    if (!CompressedProgram::Pending()) return UartReadByte();
    CompressedProgram::Service();
  }
}

void SendReply() {
  SendFrame<LineReadByte>(ReplyBuffer, FieldCursor::Distance());
}

void GetOffsetAndCount() {
  CommandParams.offset = FieldCursor::GetU32();
  CommandParams.count = FieldCursor::GetU32();
}

// True when the request's count is at most FLASH_DATA_MAX and the frame
// carries that many data bytes.
bool DataCovered() {
  return CommandParams.count <= FLASH_DATA_MAX &&
         FLASH_DATA_FIELD + CommandParams.count <= CommandParams.receivedLength;
}

void GetPartWords() {
  CommandParams.chipSelect = FieldCursor::GetU32();
  CommandParams.partOffset = FieldCursor::GetU32();
  CommandParams.keepOpenMask = FieldCursor::GetU32();
  CommandParams.suspendMask = FieldCursor::GetU32();
}

// Length of the NUL-terminated text at at when it fits a text buffer and
// ends inside the frame; -1 otherwise.
int32_t TextLength(const uint8_t* at) {
  for (uint32_t i = 0; i < FLASH_TEXT_CAPACITY && at + i < FrameEnd(); ++i) {
    if (at[i] == 0) return int32_t(i);
  }
  return -1;
}

// True when the part description at the cursor lies inside the frame and
// fits the text and region buffers.
bool DescriptionFits() {
  const uint8_t* at = FieldCursor::Here();
  int32_t name = TextLength(at);
  if (name < 0) return false;
  at += name + 1;
  int32_t maker = TextLength(at);
  if (maker < 0) return false;
  at += maker + 1;
  if (at + DESCRIPTION_FIXED > FrameEnd()) return false;
  uint32_t regions = at[DESCRIPTION_FIXED - 1];
  if (regions > FLASH_REGION_CAPACITY) return false;
  return at + DESCRIPTION_FIXED + regions * FLASH_REGION_WIRE_BYTES + DESCRIPTION_TAIL <= FrameEnd();
}

void GetText(char* out) {
  uint32_t n = uint32_t(TextLength(FieldCursor::Here())) + 1;
  CopyBytes(reinterpret_cast<uint8_t*>(out), FieldCursor::Here(), n);
  FieldCursor::Skip(n);
}

// Fills the current record from the description at the cursor.
void GetDescription() {
  FlashPart& r = CurrentRecord;
  GetText(NameText);
  r.name = NameText;
  GetText(MakerText);
  r.maker = MakerText;
  r.deviceId = FieldCursor::GetU16();
  r.makerId = FieldCursor::GetU16();
  r.size = FieldCursor::GetU32();
  r.regions = DefinedRegions;
  r.regionCount = FieldCursor::GetU8();
  for (uint32_t i = 0; i < r.regionCount; ++i) {
    DefinedRegions[i].sectorCount = FieldCursor::GetU32();
    DefinedRegions[i].sectorSize = FieldCursor::GetU32();
  }
  r.commandSet = FieldCursor::GetU8();
  r.flags = FieldCursor::GetU16();
  r.unlockBypass = false;
}

void PutDescription(bool withTexts) {
  const FlashPart& r = CurrentRecord;
  FieldCursor::PutText(withTexts ? r.name : "");
  FieldCursor::PutText(withTexts ? r.maker : "");
  FieldCursor::PutU16(r.deviceId);
  FieldCursor::PutU16(r.makerId);
  FieldCursor::PutU32(r.size);
  FieldCursor::PutU8(r.regionCount);
  for (uint32_t i = 0; i < r.regionCount; ++i) {
    FieldCursor::PutU32(r.regions[i].sectorCount);
    FieldCursor::PutU32(r.regions[i].sectorSize);
  }
  FieldCursor::PutU8(r.commandSet);
  FieldCursor::PutU16(r.flags);
}

void PutIdentifyResult(uint8_t tag, const IdentifyResult& r) {
  BeginReply(tag, r.status);
  FieldCursor::PutU32(r.interleave);
  FieldCursor::PutU32(r.eraseSuspend);
}

void ServeIdentify() {
  GetPartWords();
  IdentifyResult r = IdentifyFlash(CommandParams.chipSelect, CommandParams.partOffset,
                                   int8_t(CommandParams.keepOpenMask), int8_t(CommandParams.suspendMask));
  PutIdentifyResult(CMD_IDENTIFY, r);
  PutDescription(r.status == FLASH_OK);
}

// A description that does not fit the buffers, or leaves the frame, is
// refused as a bad definition before anything is stored.
void ServeDefine() {
  GetPartWords();
  IdentifyResult r = {FLASH_ERR_BAD_DEFINITION, 0, 0};
  if (DescriptionFits()) {
    GetDescription();
    r = DefineFlash(CommandParams.chipSelect, CommandParams.partOffset, int8_t(CommandParams.keepOpenMask),
                    int8_t(CommandParams.suspendMask));
  }
  PutIdentifyResult(CMD_DEFINE, r);
}

// Program and programmability check take their data from the frame; a
// count beyond the frame's data or above FLASH_DATA_MAX is out of range.
void ServeData(uint8_t tag) {
  GetOffsetAndCount();
  CommandParams.data = FieldCursor::Here();
  uint32_t status = FlashReady();
  if (status == FLASH_OK && !DataCovered()) status = FLASH_ERR_RANGE;
  if (status == FLASH_OK) {
    status = tag == CMD_PROGRAM ? ProgramFlash(CommandParams.offset, CommandParams.data, CommandParams.count)
                                : CheckProgrammable(CommandParams.offset, CommandParams.data, CommandParams.count);
  }
  BeginReply(tag, status);
}

// The reply carries count bytes whatever the status; a count the reply
// buffer cannot hold is refused with no data bytes.
void ServeRead() {
  GetOffsetAndCount();
  uint32_t count = CommandParams.count;
  uint32_t status = FlashReady();
  if (status == FLASH_OK && count > FLASH_DATA_MAX) status = FLASH_ERR_RANGE;
  if (status == FLASH_OK) status = ReadFlash(CommandParams.offset, ReplyBuffer + FLASH_READ_DATA_FIELD, count);
  BeginReply(CMD_READ, status);
  if (count <= FLASH_DATA_MAX) FieldCursor::Skip(count);
}

void ServeEraseSector() {
  CommandParams.offset = FieldCursor::GetU32();
  CommandParams.size = FieldCursor::GetU32();
  BeginReply(CMD_ERASE_SECTOR, EraseSector(CommandParams.offset, CommandParams.size));
}

void ServeSectorInfo() {
  CommandParams.index = FieldCursor::GetU32();
  uint32_t offset, size;
  BeginReply(CMD_SECTOR_INFO, SectorInfo(CommandParams.index, &offset, &size));
  FieldCursor::PutU32(offset);
  FieldCursor::PutU32(size);
}

void ServeBlankCheck() {
  GetOffsetAndCount();
  BeginReply(CMD_BLANK_CHECK, BlankCheck(CommandParams.offset, CommandParams.count));
}

void ServeFlashCrc() {
  GetOffsetAndCount();
  CommandParams.crcStart = FieldCursor::GetU16();
  uint16_t crc;
  BeginReply(CMD_FLASH_CRC, FlashCrc(CommandParams.offset, CommandParams.count, CommandParams.crcStart, &crc));
  FieldCursor::PutU16(crc);
}

void ServeFlashCrc32() {
  GetOffsetAndCount();
  uint32_t start = FieldCursor::GetU32();
  uint32_t crc;
  BeginReply(CMD_FLASH_CRC32, FlashCrc32(CommandParams.offset, CommandParams.count, start, &crc));
  FieldCursor::PutU32(crc);
}

// The digests of count sectors from index, behind the status; none after a
// failure (a count outside 1 to SECTOR_CRC32_MAX or sectors of more than
// DIGEST_BYTES_MAX bytes together are out of range, an index past the last
// sector is the sector info's failure).
void ServeSectorCrc32() {
  CommandParams.index = FieldCursor::GetU32();
  CommandParams.count = FieldCursor::GetU32();
  uint32_t count = CommandParams.count;
  uint32_t status = FlashReady();
  if (status == FLASH_OK && (count == 0 || count > SECTOR_CRC32_MAX)) status = FLASH_ERR_RANGE;
  uint32_t total = 0;  // saturates at DIGEST_BYTES_MAX + 1
  for (uint32_t i = 0; status == FLASH_OK && i < count; ++i) {
    uint32_t offset = 0, size = 0;
    status = SectorInfo(CommandParams.index + i, &offset, &size);
    total = total > DIGEST_BYTES_MAX || size > DIGEST_BYTES_MAX - total ? DIGEST_BYTES_MAX + 1 : total + size;
  }
  if (status == FLASH_OK && total > DIGEST_BYTES_MAX) status = FLASH_ERR_RANGE;
  uint8_t* digests = ReplyBuffer + FLASH_READ_DATA_FIELD;
  for (uint32_t i = 0; status == FLASH_OK && i < count; ++i) {
    uint32_t offset, size, crc = 0;
    status = SectorInfo(CommandParams.index + i, &offset, &size);
    if (status == FLASH_OK) status = FlashCrc32(offset, size, 0, &crc);
    for (uint32_t b = 0; b < 4; ++b) digests[4 * i + b] = uint8_t(crc >> (24 - 8 * b));
  }
  BeginReply(CMD_SECTOR_CRC32, status);
  if (status == FLASH_OK) FieldCursor::Skip(4 * count);
}

void PutStreamState(uint8_t tag, uint32_t status) {
  BeginReply(tag, status);
  FieldCursor::PutU32(CompressedProgram::Programmed());
  FieldCursor::PutU32(CompressedProgram::Fault());
}

void ServeBeginCompressed() {
  CommandParams.offset = FieldCursor::GetU32();
  CommandParams.size = FieldCursor::GetU32();
  PutStreamState(CMD_BEGIN_COMPRESSED, CompressedProgram::Begin(CommandParams.offset, CommandParams.size));
}

// Answers a CMD_COMPRESSED_DATA with the stream's result so far (a
// CMD_STREAM_DATA gets no reply), then inflates the request's bytes while
// the next request arrives (they stay in the request buffer until the next
// frame is read). Stream bytes beyond the frame or above FLASH_DATA_MAX are
// out of range: answered, they close nothing; without a reply they fail
// the stream (the host learns it from the closing request).
void ServeCompressedData(uint8_t tag) {
  CommandParams.count = FieldCursor::GetU32();
  CommandParams.data = FieldCursor::Here();
  bool covered = CommandParams.count <= FLASH_DATA_MAX &&
                 COMPRESSED_DATA_FIELD + CommandParams.count <= CommandParams.receivedLength;
  if (tag == CMD_COMPRESSED_DATA) {
    PutStreamState(CMD_COMPRESSED_DATA, covered ? CompressedProgram::Status() : FLASH_ERR_RANGE);
    SendReply();
  }
  if (covered) {
    CompressedProgram::Data(CommandParams.data, CommandParams.count);
  } else if (tag == CMD_STREAM_DATA) {
    CompressedProgram::Refuse(FLASH_ERR_RANGE);
  }
}

void ServeGetSize() {
  uint32_t size;
  BeginReply(CMD_GET_SIZE, FlashSize(&size));
  FieldCursor::PutU32(size);
}

void ServeGetSectorCount() {
  uint32_t count;
  BeginReply(CMD_GET_SECTOR_COUNT, SectorCount(&count));
  FieldCursor::PutU32(count);
}

// Serves the request in RequestBuffer. False when it gets no reply. A
// request outside a compressed stream first lets the stream's programming
// finish what it has.
bool Serve(uint8_t tag) {
  if (tag != CMD_COMPRESSED_DATA && tag != CMD_STREAM_DATA) CompressedProgram::Settle();
  // A stream does not outlive its part: it fails as its programming would.
  if (tag == CMD_RELEASE || tag == CMD_IDENTIFY || tag == CMD_DEFINE)
    CompressedProgram::Refuse(FLASH_ERR_NOT_IDENTIFIED);
  switch (tag) {
    case CMD_IDENTIFY:
      ServeIdentify();
      break;
    case CMD_PROGRAM:
      ServeData(tag);
      break;
    case CMD_READ:
      ServeRead();
      break;
    case CMD_ERASE_SECTOR:
      ServeEraseSector();
      break;
    case CMD_RELEASE:
      BeginReply(tag, ReleaseFlash());
      break;
    case CMD_GET_SIZE:
      ServeGetSize();
      break;
    case CMD_GET_SECTOR_COUNT:
      ServeGetSectorCount();
      break;
    case CMD_SECTOR_INFO:
      ServeSectorInfo();
      break;
    case CMD_CHECK_PROGRAMMABLE:
      ServeData(tag);
      break;
    case CMD_BLANK_CHECK:
      ServeBlankCheck();
      break;
    case CMD_SET_PROGRAM_CHUNK:
      CommandParams.size = FieldCursor::GetU32();
      BeginReply(tag, SetProgramChunk(CommandParams.size));
      break;
    case CMD_GET_VERSION:
      BeginReply(tag, FLASH_OK);
      FieldCursor::PutText(VERSION_MARKER + VERSION_TEXT_OFFSET);
      break;
    case CMD_FLASH_CRC:
      ServeFlashCrc();
      break;
    case CMD_FLASH_CRC32:
      ServeFlashCrc32();
      break;
    case CMD_SECTOR_CRC32:
      ServeSectorCrc32();
      break;
    case CMD_DEFINE:
      ServeDefine();
      break;
    case CMD_BEGIN_COMPRESSED:
      ServeBeginCompressed();
      break;
    case CMD_COMPRESSED_DATA:
    case CMD_STREAM_DATA:
      ServeCompressedData(tag);
      return true;
    case CMD_END_COMPRESSED:
      PutStreamState(tag, CompressedProgram::End());
      break;
    case CMD_END_CONNECTION:
      FieldCursor::Start(ReplyBuffer);
      FieldCursor::PutU8(ReplyTag(CMD_END_CONNECTION));
      break;
    default:
      return false;
  }
  SendReply();
  return true;
}

}  // namespace

extern "C" void AgentMain() {
  ReplyBuffer[0] = ReplyTag(CMD_RUN);
  SendFrame(ReplyBuffer, 1);
  for (;;) {
    if (!ReceiveFrame<LineReadByte>(RequestBuffer, REQUEST_BUFFER_SIZE, &CommandParams.receivedLength)) continue;
    FieldCursor::Start(RequestBuffer);
    uint8_t tag = FieldCursor::GetU8();
    if (Serve(tag) && tag == CMD_END_CONNECTION) return;
  }
}

// Hands the chip back as its family's exit says: park the clocks and stop,
// or restore the clock registers and re-enter the boot ROM.
extern "C" [[noreturn]] void AgentExit() {
  using namespace Regs;
  const ChipFamily::Record* family = ChipFamily::Current();
  if (family && family->exit == ChipFamily::EXIT_PARK) {
    Reg16(EXIT_PARK_CLOCKS) = EXIT_PARK_CLOCKS_VALUE;
    Reg16(EXIT_PARK_STOP) = EXIT_PARK_STOP_VALUE;
    for (;;) {
    }
  }
  Reg16(CLOCK_SWITCH) = EXIT_CLOCK_SWITCH_VALUE;
  uint16_t config = (Reg16(CHIP_CONFIG) >> EXIT_CONFIG_SHIFT) & EXIT_CONFIG_MASK;
  Reg16(CLOCK_SELECT) = config == 1 ? EXIT_CLOCK_SELECT_CONFIG_1 : EXIT_CLOCK_SELECT_OTHER;
  reinterpret_cast<void (*)()>(BOOT_ROM)();
  for (;;) {
  }
}
