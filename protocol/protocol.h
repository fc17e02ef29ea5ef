#pragma once
// The serial protocol between the host and the chip's two programs, written
// once for all three sides: command tags with their field layouts, the
// agent's status words, part flags and command sets, the wire form of a
// flash region, the frame answer bytes and the wire limits. It compiles
// freestanding (the chip programs) and hosted (the application, the
// emulator, the tests): plain constants and constexpr functions only.
#include <stddef.h>
#include <stdint.h>

// Every command as X(name, tag, request fields, reply fields). A reply's tag
// is its request's tag plus one. Fields read "name:type" with the types u8,
// u16, u32 (big-endian), text (NUL-terminated), regions (a u8 count, then
// that many regions) and bytes (the rest of the frame); the protocol trace
// decodes frames from these layouts. Adding a command: one row here, its
// request on the host, its service in the loader or the agent.
#define PROTOCOL_PART_FIELDS \
  "name:text maker:text deviceId:u16 makerId:u16 size:u32 regions:regions commandSet:u8 flags:u16"
// clang-format off
#define PROTOCOL_COMMANDS(X)                                                                       \
  X(CMD_SET_SPEED, 0x00, "speed:u32 divisor:u16", "")                                              \
  X(CMD_WRITE_BLOCK, 0x02, "address:u32 data:bytes", "")                                           \
  X(CMD_RUN, 0x04, "address:u32", "")                                                              \
  X(CMD_IDENTIFY, 0x06, "chipSelect:u32 offset:u32 keepOpenMask:u32 suspendMask:u32",              \
    "status:u32 interleave:u32 eraseSuspend:u32 " PROTOCOL_PART_FIELDS)                            \
  X(CMD_PROGRAM, 0x08, "offset:u32 count:u32 data:bytes", "status:u32")                            \
  X(CMD_READ, 0x0A, "offset:u32 count:u32", "status:u32 data:bytes")                               \
  X(CMD_ERASE_SECTOR, 0x0C, "offset:u32 size:u32", "status:u32")                                   \
  X(CMD_RELEASE, 0x0E, "", "status:u32")                                                           \
  X(CMD_GET_SIZE, 0x10, "", "status:u32 size:u32")                                                 \
  X(CMD_GET_SECTOR_COUNT, 0x12, "", "status:u32 count:u32")                                        \
  X(CMD_SECTOR_INFO, 0x14, "index:u32", "status:u32 offset:u32 size:u32")                          \
  X(CMD_CHECK_PROGRAMMABLE, 0x16, "offset:u32 count:u32 data:bytes", "status:u32")                 \
  X(CMD_BLANK_CHECK, 0x18, "offset:u32 count:u32", "status:u32")                                   \
  X(CMD_SET_PROGRAM_CHUNK, 0x1A, "chunk:u32", "status:u32")                                        \
  X(CMD_GET_VERSION, 0x1C, "", "status:u32 version:text")                                          \
  X(CMD_FLASH_CRC, 0x1E, "offset:u32 count:u32 start:u16", "status:u32 crc:u16")                   \
  X(CMD_DEFINE, 0x20, "chipSelect:u32 offset:u32 keepOpenMask:u32 suspendMask:u32 " PROTOCOL_PART_FIELDS, \
    "status:u32 interleave:u32 eraseSuspend:u32")                                                  \
  X(CMD_END_CONNECTION, 0x22, "", "")                                                              \
  X(CMD_BOOT_UPLOAD, 0x24, "marker:u8 zero:u8 length:u32 image:bytes", "checksum:u8")              \
  X(CMD_SET_CLOCK_SHIFT, 0x26, "shift:u8", "")                                                     \
  X(CMD_SETUP_CLOCK, 0x28, "divisor:u16 count:u8 message:bytes", "")                               \
  X(CMD_GET_CHIP_ID, 0x2A, "", "chipId:u8")                                                        \
  X(CMD_GET_VARIANT, 0x2C, "", "variant:u8")                                                       \
  X(CMD_GET_CONFIG, 0x2E, "", "config:u16")                                                        \
  X(CMD_GET_CLOCK_CODE, 0x30, "", "clockCode:u16")                                                \
  X(CMD_BEGIN_COMPRESSED, 0x32, "offset:u32 length:u32", "status:u32 programmed:u32 fault:u32")    \
  X(CMD_COMPRESSED_DATA, 0x34, "count:u32 data:bytes", "status:u32 programmed:u32 fault:u32")      \
  X(CMD_END_COMPRESSED, 0x36, "", "status:u32 programmed:u32 fault:u32")                            \
  X(CMD_STREAM_DATA, 0x3C, "count:u32 data:bytes", "")                                            \
  X(CMD_FLASH_CRC32, 0x40, "offset:u32 count:u32 start:u32", "status:u32 crc:u32")                 \
  X(CMD_SECTOR_CRC32, 0x42, "index:u32 count:u32", "status:u32 crcs:bytes")
// clang-format on

#define PROTOCOL_COMMAND_TAG(name, tag, request, reply) constexpr uint8_t name = tag;
PROTOCOL_COMMANDS(PROTOCOL_COMMAND_TAG)
#undef PROTOCOL_COMMAND_TAG

// The reply tag of a request tag.
constexpr uint8_t ReplyTag(uint8_t requestTag) {
  return uint8_t(requestTag + 1);
}

// The agent's status words as X(name, value); the first word of every flash
// reply. Distinct failures keep distinct words.
#define PROTOCOL_FLASH_STATUSES(X) \
  X(FLASH_OK, 0)                   \
  X(FLASH_ERR_IN_USE, 1)           \
  X(FLASH_ERR_CHIP_SELECT, 2)      \
  X(FLASH_ERR_ERASE, 3)            \
  X(FLASH_ERR_PROGRAM, 4)          \
  X(FLASH_ERR_NO_FLASH, 5)         \
  X(FLASH_ERR_NOT_IDENTIFIED, 6)   \
  X(FLASH_ERR_UNKNOWN_PART, 7)     \
  X(FLASH_ERR_RANGE, 8)            \
  X(FLASH_ERR_SECTOR_SIZE, 9)      \
  X(FLASH_ERR_BUS_WIDTH, 10)       \
  X(FLASH_ERR_NEEDS_ERASE, 11)     \
  X(FLASH_ERR_NOT_BLANK, 12)       \
  X(FLASH_ERR_SECTOR_INDEX, 13)    \
  X(FLASH_ERR_CHUNK_SIZE, 14)      \
  X(FLASH_ERR_MASK, 15)            \
  X(FLASH_ERR_CHIP, 16)            \
  X(FLASH_ERR_NO_RECORD, 17)       \
  X(FLASH_ERR_BAD_DEFINITION, 18)  \
  X(FLASH_ERR_ID_MISMATCH, 19)     \
  X(FLASH_ERR_NO_STREAM, 20)       \
  X(FLASH_ERR_STREAM_CORRUPT, 21)  \
  X(FLASH_ERR_STREAM_LENGTH, 22)   \
  X(FLASH_ERR_CODE_SPACE, 100)

#define PROTOCOL_FLASH_STATUS_WORD(name, value) constexpr uint32_t name = value;
PROTOCOL_FLASH_STATUSES(PROTOCOL_FLASH_STATUS_WORD)
#undef PROTOCOL_FLASH_STATUS_WORD

// The name of an agent status word, such as "FLASH_ERR_NOT_BLANK"; nullptr
// for a value the agent does not produce.
constexpr const char* FlashStatusName(uint32_t status) {
#define PROTOCOL_FLASH_STATUS_CASE(name, value) \
  if (status == value) return #name;
  PROTOCOL_FLASH_STATUSES(PROTOCOL_FLASH_STATUS_CASE)
#undef PROTOCOL_FLASH_STATUS_CASE
  return nullptr;
}

// Part flags, the flags field of a part description.
constexpr uint16_t PART_ERASE_SUSPEND = 0x0001;  // erases can be suspended
constexpr uint16_t PART_BLOCK_LOCK = 0x0002;     // blocks lock individually (status-register set only)
constexpr uint16_t PART_NO_DQ5 = 0x0004;         // no exceeded-timing bit in polls
constexpr uint16_t PART_WAIT_READY = 0x0008;     // wait for ready before each operation

// Command sets, the commandSet field of a part description.
constexpr uint8_t COMMAND_SET_UNLOCK = 'A';  // unlock-cycle command set
constexpr uint8_t COMMAND_SET_STATUS = 'I';  // status-register command set

// A run of equal sectors; on the wire the two words in this order, each a
// big-endian u32.
struct FlashRegion {
  uint32_t sectorCount;
  uint32_t sectorSize;  // bytes of one chip's sector
};
constexpr uint32_t FLASH_REGION_WIRE_BYTES = 8;

// The byte that answers every frame.
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;

// Frame framing: a 16-bit length before the payload, a checksum after it.
constexpr uint32_t FRAME_OVERHEAD = 3;
// The host's frame buffer: the largest payload (a loader block request)
// with its framing.
constexpr uint32_t PACKET_BUFFER_SIZE = 1288;
// The largest agent block of CMD_WRITE_BLOCK, behind tag and address.
constexpr uint32_t AGENT_BLOCK_MAX = 1280;
constexpr uint32_t WRITE_BLOCK_FIELD = 5;  // tag and address precede the block
// The largest loader: the boot upload request (length + 11) must frame
// within the PacketBuffer.
constexpr uint32_t LOADER_MAX = 1274;
// Data bytes of one CMD_PROGRAM, CMD_CHECK_PROGRAMMABLE or CMD_READ.
constexpr uint32_t FLASH_DATA_MAX = 1024;
constexpr uint32_t FLASH_DATA_FIELD = 9;       // tag, offset and count precede request data
constexpr uint32_t FLASH_READ_DATA_FIELD = 5;  // reply tag and status precede read data
// Compressed programming: CMD_BEGIN_COMPRESSED opens a raw DEFLATE stream
// whose output, length bytes, goes to the flash from offset; each
// CMD_COMPRESSED_DATA carries the next count (1 to FLASH_DATA_MAX) stream
// bytes; CMD_END_COMPRESSED closes the stream. Every reply carries the
// status, the bytes programmed so far and the decoder's own fault code (0
// when it has none). The agent answers a data request as soon as it is in,
// with the stream's result so far (the work on the requests before it),
// and inflates and programs its bytes while the host sends the next one; a
// stream's first failure is kept and answered to every later data request.
// Only CMD_END_COMPRESSED's reply gives the whole result: 0 when the stream
// ended and every byte was programmed. FLASH_ERR_NO_STREAM: data with no
// open stream (never begun, refused, or closed);
// FLASH_ERR_STREAM_CORRUPT: the decoder refused the stream (fault says
// why); FLASH_ERR_STREAM_LENGTH: the stream ended short of length. The
// stream must be compressed with a window of at most
// 1 << COMPRESSED_WINDOW_BITS bytes.
constexpr uint32_t COMPRESSED_WINDOW_BITS = 13;
// CMD_STREAM_DATA carries the next stream bytes as CMD_COMPRESSED_DATA does
// but has no reply: the agent only answers its frame (ACK once it takes the
// frame off the line, NAK for a bad checksum), so the host may send up to
// STREAM_WINDOW frames before it reads their answers and the line stays
// busy while the agent works. A NAK fails the stream on the host's side;
// CMD_END_COMPRESSED gives the agent's whole result as ever.
constexpr uint32_t STREAM_WINDOW = 3;
// Output the host reads back after a failed stream to find the first
// offset that did not program.
constexpr uint32_t COMPRESSED_PIECE_SIZE = (1u << COMPRESSED_WINDOW_BITS) / 2;
constexpr uint32_t COMPRESSED_DATA_FIELD = 5;  // tag and count precede the stream bytes
// Strong digests: CMD_FLASH_CRC32 gives the CRC-32 (reflected polynomial
// 0xEDB88320, zlib's crc32) of count bytes from offset, continuing from
// start (0 for a new digest, or the digest of the bytes before offset).
// CMD_SECTOR_CRC32 gives the CRC-32 of each of count consecutive sectors
// from sector index, one u32 a sector in sector order, so that a whole
// sector map is compared in few exchanges; count is 1 to
// SECTOR_CRC32_MAX, and the reply carries the digests only when its status
// is 0. The caller keeps the bytes of one request within what the agent
// digests inside the reply limit.
constexpr uint32_t SECTOR_CRC32_MAX = FLASH_DATA_MAX / 4;
// The most flash bytes one checksum request (CMD_FLASH_CRC, CMD_FLASH_CRC32,
// CMD_SECTOR_CRC32) covers; beyond it the agent answers FLASH_ERR_RANGE at
// once. 4 MiB, the largest catalogue flash (two 2 MiB devices), takes the
// agent under a second; the whole 16 MiB window would outlast the host's
// reply limit, so such a request could never be answered in time.
constexpr uint32_t DIGEST_BYTES_MAX = 4u << 20;
// Name, maker and version texts, NUL included.
constexpr uint32_t FLASH_TEXT_CAPACITY = 64;
// Regions of one part description.
constexpr uint32_t FLASH_REGION_CAPACITY = 6;
// Bytes of the synthesizer message of CMD_SETUP_CLOCK.
constexpr uint32_t SYNTH_MESSAGE_SIZE = 8;

static_assert(WRITE_BLOCK_FIELD + AGENT_BLOCK_MAX + FRAME_OVERHEAD <= PACKET_BUFFER_SIZE,
              "a loader block request frames within the host's buffer");
