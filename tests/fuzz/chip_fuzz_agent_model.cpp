// What the agent must answer to each request, from a model of the part it
// serves kept as the replies tell it, and the flash before and after a
// step where the step foretells it; with the agent's step.
#include <zlib.h>

#include "image/image_source.h"
#include "protocol/protocol_decode.h"
#include "target/agent/inflate.h"
#include "tests/fuzz/chip_fuzz_session.h"

namespace ChipFuzz {

namespace {

bool AgentServes(const Receiver& r) {
  uint8_t tag = r.buffer[0];
  if (tag == CMD_BEGIN_COMPRESSED || tag == CMD_COMPRESSED_DATA || tag == CMD_END_COMPRESSED) return true;
  if (tag == CMD_FLASH_CRC32 || tag == CMD_SECTOR_CRC32) return true;
  return tag >= CMD_IDENTIFY && tag <= CMD_END_CONNECTION && !(tag & 1);
}

// The flash before and after the step; content checks apply only to a
// step that drew exactly one reply.
std::vector<uint8_t> Before, After;
bool AfterLoaded = false;
bool Precise = false;

// A flash byte as the agent addresses it from its flash base.
uint8_t ByteOf(const std::vector<uint8_t>& content, uint32_t offset) {
  return content[(uint64_t(S.model.partOffset) + offset) % content.size()];
}

uint8_t FlashByte(uint32_t offset) {
  if (!AfterLoaded) After = ChipSim::FlashContent(S.chip.get());
  AfterLoaded = true;
  return ByteOf(After, offset);
}

bool InRange(uint32_t offset, uint32_t count) {
  return offset <= S.model.flashSize && uint64_t(offset) + count <= S.model.flashSize;
}

std::string StatusText(uint32_t status) {
  const char* name = FlashStatusName(status);
  return name ? name : std::to_string(status);
}

bool StatusIs(uint32_t status, uint32_t want, const std::string& what) {
  if (status == want) return true;
  return Fail(what + ": status " + StatusText(status) + ", expected " + StatusText(want));
}

bool LengthIs(const Bytes& reply, size_t n) {
  if (reply.size() == n) return true;
  return Fail("reply of " + std::to_string(reply.size()) + " bytes, expected " + std::to_string(n) + ": " +
              Hex(reply.data(), reply.size()));
}

bool MasksBad(uint32_t keep, uint32_t suspend) {
  int k = int8_t(keep), s = int8_t(suspend);
  if (k == -1) k = 3;
  if (s == -1) s = 3;
  return k < 0 || k > 3 || s < 0 || s > 3 || (k & s) != 0;
}

// The checks IDENTIFY and DEFINE share, before the probe: the status they
// must give, or FLASH_OK when the probe comes next.
uint32_t PartWordsStatus(const uint8_t* q) {
  uint32_t cs = U32(q + 1), offset = U32(q + 5);
  if (S.model.identified) return FLASH_ERR_IN_USE;
  if (cs > 7) return FLASH_ERR_CHIP_SELECT;
  if (MasksBad(U32(q + 9), U32(q + 13))) return FLASH_ERR_MASK;
  if (cs != 0) return FLASH_ERR_BUS_WIDTH;
  if (offset % PART_OFFSET_STEP) return FLASH_ERR_RANGE;
  if (offset >= WINDOW_SIZE) return FLASH_ERR_RANGE;
  return FLASH_OK;
}

void Identified(uint32_t offset, uint32_t size, const std::vector<NorFlash::Region>& regions, bool blocksMatch) {
  AgentModel& m = S.model;
  m.identified = true;
  m.blocksMatch = blocksMatch;
  m.interleave = uint32_t(S.config.busWidth / 16);
  m.partOffset = offset;
  m.flashSize = size * m.interleave;
  m.regions.clear();
  m.sectorCount = 0;
  for (const NorFlash::Region& r : regions) {
    m.regions.push_back({r.count, r.size * m.interleave});
    m.sectorCount += r.count;
  }
}

bool CheckIdentify(const uint8_t* q, const Bytes& reply) {
  size_t at = 13;
  if (reply.size() < at) return LengthIs(reply, at);
  uint32_t status = U32(&reply[1]);
  std::string texts[2];
  for (std::string& t : texts) {
    while (at < reply.size() && reply[at]) t += char(reply[at++]);
    if (at++ >= reply.size()) return Fail("identify reply without its texts");
  }
  if (at + 9 > reply.size()) return LengthIs(reply, at + 9);
  uint32_t size = U32(&reply[at + 4]);
  uint32_t regionCount = reply[at + 8];
  std::vector<NorFlash::Region> regions;
  if (regionCount > FLASH_REGION_CAPACITY)
    return Fail("identify reply with " + std::to_string(regionCount) + " regions");
  if (!LengthIs(reply, at + 9 + regionCount * 8 + 3)) return false;
  for (uint32_t i = 0; i < regionCount; ++i)
    regions.push_back({U32(&reply[at + 9 + i * 8]), U32(&reply[at + 13 + i * 8])});
  if (status != FLASH_OK && (!texts[0].empty() || !texts[1].empty())) return Fail("texts in a failed identify reply");
  uint32_t want = PartWordsStatus(q);
  uint32_t offset = U32(q + 5);
  const NorFlash::Part* part = RealPart();
  if (want == FLASH_OK && offset == 0) {
    if (!StatusIs(status, FLASH_OK, "identify")) return false;
    if (texts[0] != part->name || texts[1] != part->maker || size != part->size || regionCount != part->regionCount ||
        U32(&reply[5]) != uint32_t(S.config.busWidth / 16))
      return Fail("identify reply " + Hex(reply.data(), reply.size()) + " does not describe " + part->name);
  } else if (want != FLASH_OK) {
    if (!StatusIs(status, want, "identify")) return false;
  } else if (status != FLASH_OK && status != FLASH_ERR_NO_FLASH && status != FLASH_ERR_UNKNOWN_PART &&
             status != FLASH_ERR_RANGE) {
    return StatusIs(status, FLASH_OK, "identify at an offset");
  }
  // The chip's address lines end at its size, so a part found at another
  // offset is the chip seen again; only where that image starts with the
  // chip do the agent's sectors (and their locks) fall on the chip's blocks.
  uint32_t busSize = part->size * uint32_t(S.config.busWidth / 16);
  if (status == FLASH_OK) Identified(offset, size, regions, offset % busSize == 0);
  return true;
}

// The part description of a definition request at q + 17, within the
// frame's n bytes and the agent's buffers; false when it does not fit.
bool ReadDescription(const uint8_t* q, uint32_t n, uint32_t* size, std::vector<NorFlash::Region>* regions, uint8_t* set,
                     uint16_t* flags, uint16_t ids[2]) {
  uint32_t at = 17;
  for (int t = 0; t < 2; ++t) {
    uint32_t i = 0;
    while (i < FLASH_TEXT_CAPACITY && at + i < n && q[at + i]) ++i;
    if (i == FLASH_TEXT_CAPACITY || at + i >= n) return false;
    at += i + 1;
  }
  if (at + 9 > n) return false;
  ids[0] = U16(q + at);
  ids[1] = U16(q + at + 2);
  *size = U32(q + at + 4);
  uint32_t count = q[at + 8];
  if (count > FLASH_REGION_CAPACITY || at + 9 + count * 8 + 3 > n) return false;
  for (uint32_t i = 0; i < count; ++i) regions->push_back({U32(q + at + 9 + i * 8), U32(q + at + 13 + i * 8)});
  *set = q[at + 9 + count * 8];
  *flags = U16(q + at + 10 + count * 8);
  return true;
}

bool CheckDefine(const uint8_t* q, uint32_t n, const Bytes& reply) {
  if (!LengthIs(reply, 13)) return false;
  uint32_t status = U32(&reply[1]), size = 0;
  std::vector<NorFlash::Region> regions;
  uint8_t set = 0;
  uint16_t ids[2], flags = 0;
  if (!ReadDescription(q, n, &size, &regions, &set, &flags, ids))
    return StatusIs(status, FLASH_ERR_BAD_DEFINITION, "define");
  uint32_t want = PartWordsStatus(q);
  uint32_t offset = U32(q + 5);
  if (want != FLASH_OK) return StatusIs(status, want, "define");
  if (offset != 0) {
    if (status == FLASH_OK) Identified(offset, size, regions, false);
    return true;
  }
  uint64_t sum = 0;
  for (const NorFlash::Region& r : regions) sum += uint64_t(r.count) * r.size;
  const NorFlash::Part* part = RealPart();
  bool lockWithoutRoutines = set == 'A' && (flags & PART_BLOCK_LOCK);
  if (sum != size || (set != 'A' && set != 'I') || lockWithoutRoutines)
    want = FLASH_ERR_BAD_DEFINITION;
  else if (ids[0] != part->deviceId || ids[1] != part->makerId)
    want = FLASH_ERR_ID_MISMATCH;
  else if (uint64_t(size) * uint32_t(S.config.busWidth / 16) > WINDOW_SIZE)
    want = FLASH_ERR_RANGE;
  if (!StatusIs(status, want, "define")) return false;
  if (status == FLASH_OK) Identified(offset, size, regions, false);
  return true;
}

// Program, programmability check, read, blank check and checksum: the
// range rule, then what the flash content says.
bool CheckRangeCommand(const uint8_t* q, uint32_t n, const Bytes& reply) {
  uint8_t tag = q[0];
  uint32_t offset = U32(q + 1), count = U32(q + 5);
  size_t length = tag == CMD_FLASH_CRC ? 7 : tag == CMD_READ && count <= FLASH_DATA_MAX ? 5 + count : 5;
  if (!LengthIs(reply, length)) return false;
  uint32_t status = U32(&reply[1]);
  std::string what = ProtocolDecode::TagName(tag);
  if (!S.model.identified) return StatusIs(status, FLASH_ERR_NOT_IDENTIFIED, what);
  bool data = tag == CMD_PROGRAM || tag == CMD_CHECK_PROGRAMMABLE;
  if ((data && (count > FLASH_DATA_MAX || 9 + uint64_t(count) > n)) || (tag == CMD_READ && count > FLASH_DATA_MAX) ||
      !InRange(offset, count) || (tag == CMD_FLASH_CRC && count > DIGEST_BYTES_MAX))
    return StatusIs(status, FLASH_ERR_RANGE, what);
  if (!Precise) return true;
  bool fits = true, blank = true;
  for (uint32_t i = 0; i < count && (fits || blank); ++i) {
    uint8_t x = tag == CMD_PROGRAM ? ByteOf(Before, offset + i) : FlashByte(offset + i);
    if (data && (q[9 + i] & ~x)) fits = false;
    if (x != 0xFF) blank = false;
  }
  switch (tag) {
    case CMD_CHECK_PROGRAMMABLE:
      return StatusIs(status, fits ? FLASH_OK : FLASH_ERR_NEEDS_ERASE, what);
    case CMD_BLANK_CHECK:
      return StatusIs(status, blank ? FLASH_OK : FLASH_ERR_NOT_BLANK, what);
    case CMD_PROGRAM:
      if (status != FLASH_OK && status != FLASH_ERR_PROGRAM) return StatusIs(status, FLASH_OK, what);
      if (!S.model.blocksMatch) return true;
      if (fits && !StatusIs(status, FLASH_OK, what)) return false;
      for (uint32_t i = 0; i < count && status == FLASH_OK; ++i)
        if (FlashByte(offset + i) != q[9 + i]) return Fail("programmed bytes differ from the data");
      return true;
    case CMD_READ:
      if (!StatusIs(status, FLASH_OK, what)) return false;
      for (uint32_t i = 0; i < count; ++i)
        if (reply[5 + i] != FlashByte(offset + i)) return Fail("read gives other bytes than the flash holds");
      return true;
    default: {
      if (!StatusIs(status, FLASH_OK, what)) return false;
      uint16_t crc = U16(q + 9);
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t b = FlashByte(offset + i);
        crc = Crc16::Update(&b, 1, crc);
      }
      if (U16(&reply[5]) != crc) return Fail("checksum differs from the flash content's");
      return true;
    }
  }
}

// The bytes of count sectors from index first.
uint64_t SectorBytes(uint32_t first, uint32_t count) {
  uint64_t bytes = 0;
  uint32_t index = 0;
  for (const NorFlash::Region& r : S.model.regions) {
    for (uint32_t i = 0; i < r.count; ++i, ++index) {
      if (index >= first && index - first < count) bytes += r.size;
    }
  }
  return bytes;
}

// The strong digests: the range rule or the sector list's, then zlib's
// crc32 over what the flash holds.
bool CheckDigest(const uint8_t* q, const Bytes& reply) {
  bool sectors = q[0] == CMD_SECTOR_CRC32;
  std::string what = ProtocolDecode::TagName(q[0]);
  uint32_t status = reply.size() >= 5 ? U32(&reply[1]) : ~0u;
  uint32_t first = U32(q + 1), count = U32(q + 5);
  bool listed = sectors && status == FLASH_OK;
  if (!LengthIs(reply, sectors ? (listed ? 5 + 4 * size_t(count) : 5) : 9)) return false;
  if (!S.model.identified) return StatusIs(status, FLASH_ERR_NOT_IDENTIFIED, what);
  if (!sectors && (!InRange(first, count) || count > DIGEST_BYTES_MAX)) return StatusIs(status, FLASH_ERR_RANGE, what);
  if (sectors && (count == 0 || count > SECTOR_CRC32_MAX)) return StatusIs(status, FLASH_ERR_RANGE, what);
  if (sectors && uint64_t(first) + count > S.model.sectorCount) return StatusIs(status, FLASH_ERR_SECTOR_INDEX, what);
  if (sectors && SectorBytes(first, count) > DIGEST_BYTES_MAX) return StatusIs(status, FLASH_ERR_RANGE, what);
  if (!StatusIs(status, FLASH_OK, what)) return false;
  if (!Precise) return true;
  auto digest = [](uint32_t offset, uint32_t n, uint32_t start) {
    Bytes bytes(n);
    for (uint32_t i = 0; i < n; ++i) bytes[i] = FlashByte(offset + i);
    return uint32_t(crc32(start, bytes.data(), n));
  };
  if (!sectors) return U32(&reply[5]) == digest(first, count, U32(q + 9)) || Fail("CRC-32 differs from the flash's");
  uint64_t at = 0;
  uint32_t index = 0;
  for (const NorFlash::Region& r : S.model.regions) {
    for (uint32_t i = 0; i < r.count; ++i, ++index, at += r.size) {
      if (index < first || index >= first + count) continue;
      if (U32(&reply[5 + 4 * (index - first)]) != digest(uint32_t(at), r.size, 0))
        return Fail("sector CRC-32 " + std::to_string(index) + " differs from the flash's");
    }
  }
  return true;
}

bool CheckErase(const uint8_t* q, const Bytes& reply) {
  if (!LengthIs(reply, 5)) return false;
  uint32_t status = U32(&reply[1]), offset = U32(q + 1), size = U32(q + 5), start = 0, z = 0;
  if (!S.model.identified) return StatusIs(status, FLASH_ERR_NOT_IDENTIFIED, "erase");
  if (offset >= S.model.flashSize || !SectorAt(offset, &start, &z) || start != offset)
    return StatusIs(status, FLASH_ERR_RANGE, "erase");
  if (size != z) return StatusIs(status, FLASH_ERR_SECTOR_SIZE, "erase");
  if (!S.model.blocksMatch || !Precise) return status == FLASH_OK || StatusIs(status, FLASH_ERR_ERASE, "erase");
  if (!StatusIs(status, FLASH_OK, "erase")) return false;
  for (uint32_t i = 0; i < z; ++i)
    if (FlashByte(offset + i) != 0xFF) return Fail("an erased sector is not blank");
  return true;
}

bool CheckGeometry(const uint8_t* q, const Bytes& reply) {
  uint8_t tag = q[0];
  if (!LengthIs(reply, tag == CMD_SECTOR_INFO ? 13 : 9)) return false;
  uint32_t status = U32(&reply[1]);
  if (!S.model.identified) return StatusIs(status, FLASH_ERR_NOT_IDENTIFIED, "geometry");
  if (tag == CMD_GET_SIZE)
    return StatusIs(status, FLASH_OK, "size") &&
           (U32(&reply[5]) == S.model.flashSize || Fail("flash size " + std::to_string(U32(&reply[5]))));
  if (tag == CMD_GET_SECTOR_COUNT)
    return StatusIs(status, FLASH_OK, "sector count") &&
           (U32(&reply[5]) == S.model.sectorCount || Fail("sector count"));
  uint32_t index = U32(q + 1);
  if (index >= S.model.sectorCount) return StatusIs(status, FLASH_ERR_SECTOR_INDEX, "sector info");
  if (!StatusIs(status, FLASH_OK, "sector info")) return false;
  uint64_t at = 0;
  for (const NorFlash::Region& r : S.model.regions) {
    if (index < r.count) {
      if (U32(&reply[5]) != uint32_t(at + uint64_t(index) * r.size) || U32(&reply[9]) != r.size)
        return Fail("sector info " + Hex(reply.data(), reply.size()));
      return true;
    }
    index -= r.count;
    at += uint64_t(r.count) * r.size;
  }
  return Fail("sector beyond the regions");
}

// Compressed programming: the agent's checks in order. A data request is
// answered before its bytes are worked on, with the stream's result so
// far; what the decoder makes of the fuzzed bytes is not modelled, only
// that a failure is kept and answered to every later request of the
// stream, that a corrupt stream names its fault, and that the closing
// request ends the stream. The flash checks of later steps read the real
// flash, which a stream may have programmed.
bool CheckCompressed(const uint8_t* q, uint32_t n, const Bytes& reply) {
  if (!LengthIs(reply, 13)) return false;
  uint32_t status = U32(&reply[1]);
  std::string what = ProtocolDecode::TagName(q[0]);
  if (q[0] == CMD_BEGIN_COMPRESSED) {
    S.model.streamOpen = false;
    S.model.streamFailure = 0;
    if (!S.model.identified) return StatusIs(status, FLASH_ERR_NOT_IDENTIFIED, what);
    if (!InRange(U32(q + 1), U32(q + 5))) return StatusIs(status, FLASH_ERR_RANGE, what);
    S.model.streamOpen = true;
    return StatusIs(status, FLASH_OK, what);
  }
  bool data = q[0] == CMD_COMPRESSED_DATA;
  if (data && (U32(q + 1) > FLASH_DATA_MAX || COMPRESSED_DATA_FIELD + uint64_t(U32(q + 1)) > n))
    return StatusIs(status, FLASH_ERR_RANGE, what);
  bool open = S.model.streamOpen;
  uint32_t kept = S.model.streamFailure;
  if (!data) S.model.streamOpen = false;
  if (!open) return StatusIs(status, FLASH_ERR_NO_STREAM, what);
  if (kept) return StatusIs(status, kept, what);
  if (status == FLASH_OK) {
    S.model.streamWorking = data;
    return true;
  }
  if (status == FLASH_ERR_STREAM_CORRUPT && U32(&reply[9]) <= INFLATE_DONE)
    return Fail("a corrupt stream without its fault");
  if (status != FLASH_ERR_STREAM_CORRUPT && status != FLASH_ERR_STREAM_LENGTH && status != FLASH_ERR_PROGRAM &&
      status != FLASH_ERR_NOT_IDENTIFIED)
    return StatusIs(status, FLASH_OK, what);
  S.model.streamFailure = status;
  return true;
}

bool ChunkAllowed(uint32_t v) {
  uint32_t w = 2 * S.model.interleave;
  return v % w == 0 && v >= w && v <= 32 * S.model.interleave;
}

bool CheckAgentReply(const Expect& e, const Bytes& reply) {
  const uint8_t* q = e.request.data();
  switch (q[0]) {
    case CMD_IDENTIFY:
      return CheckIdentify(q, reply);
    case CMD_DEFINE:
      return CheckDefine(q, e.length, reply);
    case CMD_PROGRAM:
    case CMD_CHECK_PROGRAMMABLE:
    case CMD_READ:
    case CMD_BLANK_CHECK:
    case CMD_FLASH_CRC:
      return CheckRangeCommand(q, e.length, reply);
    case CMD_FLASH_CRC32:
    case CMD_SECTOR_CRC32:
      return CheckDigest(q, reply);
    case CMD_ERASE_SECTOR:
      return CheckErase(q, reply);
    case CMD_GET_SIZE:
    case CMD_GET_SECTOR_COUNT:
    case CMD_SECTOR_INFO:
      return CheckGeometry(q, reply);
    case CMD_RELEASE:
      S.model.identified = false;
      return ReplyIs(reply, Words(CMD_RELEASE + 1, {FLASH_OK}));
    case CMD_SET_PROGRAM_CHUNK: {
      if (!LengthIs(reply, 5)) return false;
      uint32_t status = U32(&reply[1]);
      if (!S.model.identified) return StatusIs(status, FLASH_ERR_NOT_IDENTIFIED, "chunk");
      return StatusIs(status, ChunkAllowed(U32(q + 1)) ? FLASH_OK : FLASH_ERR_CHUNK_SIZE, "chunk");
    }
    case CMD_GET_VERSION:
      return ReplyIs(reply, {CMD_GET_VERSION + 1, 0, 0, 0, 0, '2', '.', '0', 0});
    case CMD_BEGIN_COMPRESSED:
    case CMD_COMPRESSED_DATA:
    case CMD_END_COMPRESSED:
      return CheckCompressed(q, e.length, reply);
    case CMD_END_CONNECTION:
      S.ended = true;
      return ReplyIs(reply, {CMD_END_CONNECTION + 1});
    default:
      return Fail("a reply to an unserved tag");
  }
}

}  // namespace

const NorFlash::Part* RealPart() {
  return NorFlash::FindPart(S.config.part);
}

// The sector holding offset: its start and size; false when none does.
bool SectorAt(uint32_t offset, uint32_t* start, uint32_t* size) {
  uint64_t at = 0;
  for (const NorFlash::Region& r : S.model.regions) {
    uint64_t end = at + uint64_t(r.count) * r.size;
    if (offset < end) {
      *start = uint32_t(at + (offset - at) / r.size * r.size);
      *size = r.size;
      return true;
    }
    at = end;
  }
  return false;
}

// One agent step: the answer byte to the last reply if one is due, then
// the request's bytes; every answer judged.
bool AgentStep(const Bytes& frame, uint8_t answerByte) {
  Requests++;
  Bytes bytes = frame;
  if (S.rx.answerDue) bytes.insert(bytes.begin(), answerByte);
  std::vector<Expect> expects = Predict(&bytes, AgentServes);
  Note(bytes);
  int replies = 0;
  bool programs = false;
  for (const Expect& e : expects) {
    if (e.kind != Expect::REPLY) continue;
    replies++;
    programs = programs || e.request[0] == CMD_PROGRAM;
  }
  // Flash content is foretold only when no stream work may still be going
  // on from the step before.
  Precise = replies == 1 && !S.model.streamWorking;
  S.model.streamWorking = false;
  AfterLoaded = false;
  if (Precise && programs && S.model.identified) Before = ChipSim::FlashContent(S.chip.get());
  Bytes answer;
  return Transfer(bytes, &answer) && Judge(expects, answer, CheckAgentReply);
}

}  // namespace ChipFuzz
