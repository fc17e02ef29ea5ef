// Intel HEX: data records at 16-bit offsets from a segment base (type 02)
// or a linear base (type 04), start addresses (03, 05) that are not data,
// and the end record (01). Every record's length and checksum are checked.
#include <cstdio>

#include "image/flash_file_readers.h"

namespace FlashFile {
namespace {

enum RecordType : uint8_t {
  HEX_DATA = 0x00,
  HEX_END = 0x01,
  HEX_SEGMENT_BASE = 0x02,
  HEX_SEGMENT_START = 0x03,
  HEX_LINEAR_BASE = 0x04,
  HEX_LINEAR_START = 0x05,
};

const size_t HEX_FIELDS = 5;  // count, offset (2), type, checksum
const uint32_t WRITE_RECORD_BYTES = 32;

// The record's fields after the colon, its checksum checked.
Fault DecodeRecord(const TextLine& line, std::vector<uint8_t>* fields) {
  if (line.text[0] != ':') return Fault::RECORD_TYPE;
  Fault f = HexPairs(line, 1, fields);
  if (f != Fault::NONE) return f;
  if (fields->size() < HEX_FIELDS || fields->size() != HEX_FIELDS + (*fields)[0]) return Fault::LENGTH;
  uint8_t sum = 0;
  for (uint8_t b : *fields) sum = uint8_t(sum + b);
  return sum == 0 ? Fault::NONE : Fault::CHECKSUM;
}

// The base that a type 02 or 04 record sets; LENGTH when it is not two bytes.
Fault BaseOf(const std::vector<uint8_t>& fields, uint64_t* base) {
  if (fields[0] != 2) return Fault::LENGTH;
  uint64_t value = uint64_t(fields[4]) << 8 | fields[5];
  *base = fields[3] == HEX_SEGMENT_BASE ? value << 4 : value << 16;
  return Fault::NONE;
}

void PutRecord(std::string* out, uint8_t type, uint16_t offset, const uint8_t* data, uint32_t n) {
  char field[16];
  uint8_t sum = uint8_t(n + (offset >> 8) + offset + type);
  std::snprintf(field, sizeof field, ":%02X%04X%02X", n, offset, type);
  *out += field;
  for (uint32_t i = 0; i < n; ++i) {
    std::snprintf(field, sizeof field, "%02X", data[i]);
    *out += field;
    sum = uint8_t(sum + data[i]);
  }
  std::snprintf(field, sizeof field, "%02X\r\n", uint8_t(-sum));
  *out += field;
}

}  // namespace

Result ParseIntelHex(const std::vector<uint8_t>& file, uint64_t base) {
  Result r;
  uint64_t recordBase = 0;
  std::vector<uint8_t> fields;
  for (const TextLine& line : TextLines(file)) {
    r.line = line.number;
    r.fault = DecodeRecord(line, &fields);
    if (r.fault != Fault::NONE) return r;
    uint8_t type = fields[3];
    uint64_t offset = uint64_t(fields[1]) << 8 | fields[2];
    if (type == HEX_DATA) {
      r.fault = AddPiece(&r, recordBase + offset, fields.data() + 4, fields[0], line.number, base);
    } else if (type == HEX_SEGMENT_BASE || type == HEX_LINEAR_BASE) {
      r.fault = BaseOf(fields, &recordBase);
    } else if (type == HEX_END) {
      r.line = 0;
      return r;
    } else if (type != HEX_SEGMENT_START && type != HEX_LINEAR_START) {
      r.fault = Fault::RECORD_TYPE;
    }
    if (r.fault != Fault::NONE) return r;
  }
  r.fault = Fault::NO_END;
  r.line = 0;
  return r;
}

std::string IntelHex(const uint8_t* data, uint32_t count, uint32_t address) {
  std::string out;
  uint32_t upper = 0;
  for (uint32_t done = 0; done < count;) {
    uint32_t at = address + done;
    if (done == 0 || (at >> 16) != upper) {
      upper = at >> 16;
      const uint8_t value[2] = {uint8_t(upper >> 8), uint8_t(upper)};
      PutRecord(&out, HEX_LINEAR_BASE, 0, value, 2);
    }
    // A record ends at the 64 KiB boundary so that its offsets do not wrap.
    uint32_t n = count - done < WRITE_RECORD_BYTES ? count - done : WRITE_RECORD_BYTES;
    uint32_t room = 0x10000 - (at & 0xFFFF);
    if (n > room) n = room;
    PutRecord(&out, HEX_DATA, uint16_t(at), data + done, n);
    done += n;
  }
  PutRecord(&out, HEX_END, 0, nullptr, 0);
  return out;
}

}  // namespace FlashFile
