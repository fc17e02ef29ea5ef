// Motorola S-records at their addresses: S0 headers, S1/S2/S3 data records
// with 16-, 24- and 32-bit addresses, S5/S6 record counts and the S7/S8/S9
// terminator. Every record's length and checksum are checked, and the file
// must end with its terminator or with a record count (tools leave the
// terminator out when they have no start address), so that a file cut off
// at a line end is refused.
#include "image/flash_file_readers.h"

namespace FlashFile {
namespace {

enum Role { HEADER, DATA, COUNT, END };

struct Kind {
  char type;
  uint8_t addressBytes;
  Role role;
};

const Kind KINDS[] = {
    {'0', 2, HEADER}, {'1', 2, DATA}, {'2', 3, DATA}, {'3', 4, DATA}, {'5', 2, COUNT},
    {'6', 3, COUNT},  {'7', 4, END},  {'8', 3, END},  {'9', 2, END},
};

const Kind* KindOf(const TextLine& line) {
  if (line.length < 2 || line.text[0] != 'S') return nullptr;
  for (const Kind& k : KINDS) {
    if (k.type == line.text[1]) return &k;
  }
  return nullptr;
}

// The record's fields after its type (count, address, data, checksum),
// its length and checksum checked.
Fault DecodeRecord(const TextLine& line, const Kind& kind, std::vector<uint8_t>* fields) {
  Fault f = HexPairs(line, 2, fields);
  if (f != Fault::NONE) return f;
  if (fields->size() < size_t(kind.addressBytes) + 2 || fields->size() != size_t((*fields)[0]) + 1) {
    return Fault::LENGTH;
  }
  uint8_t sum = 0;
  for (uint8_t b : *fields) sum = uint8_t(sum + b);
  return sum == 0xFF ? Fault::NONE : Fault::CHECKSUM;
}

}  // namespace

Result ParseSRecords(const std::vector<uint8_t>& file, uint64_t base) {
  Result r;
  uint32_t dataRecords = 0;
  bool counted = false;  // the last record was a count that matched
  std::vector<uint8_t> fields;
  for (const TextLine& line : TextLines(file)) {
    r.line = line.number;
    const Kind* kind = KindOf(line);
    if (!kind) {
      r.fault = Fault::RECORD_TYPE;
      return r;
    }
    r.fault = DecodeRecord(line, *kind, &fields);
    if (r.fault != Fault::NONE) return r;
    uint64_t address = 0;
    for (uint32_t i = 0; i < kind->addressBytes; ++i) address = address << 8 | fields[1 + i];
    size_t dataAt = 1 + kind->addressBytes;
    size_t n = fields.size() - dataAt - 1;
    counted = kind->role == COUNT;
    if (kind->role == DATA) {
      ++dataRecords;
      r.fault = AddPiece(&r, address, fields.data() + dataAt, n, line.number, base);
    } else if (kind->role == COUNT && (address != dataRecords || n != 0)) {
      r.fault = address != dataRecords ? Fault::RECORD_COUNT : Fault::LENGTH;
    } else if (kind->role == END) {
      r.fault = n == 0 ? Fault::NONE : Fault::LENGTH;
      if (r.fault == Fault::NONE) r.line = 0;
      return r;
    }
    if (r.fault != Fault::NONE) return r;
  }
  r.fault = counted ? Fault::NONE : Fault::NO_END;
  r.line = 0;
  return r;
}

}  // namespace FlashFile
