// The S-record writer: each record is its byte count, a 32-bit address,
// the data and the ones' complement of the sum of those bytes, in hex.
#include "image/srecord_writer.h"

#include <cstdio>

namespace {

const uint32_t RECORD_DATA = 32;
const uint32_t ADDRESS_BYTES = 4;

// One record of type ('3' or '7') over the address and data bytes.
void PutRecord(std::string* text, char type, uint32_t address, const uint8_t* data, uint32_t count) {
  uint8_t length = uint8_t(ADDRESS_BYTES + count + 1);
  char hex[4];
  uint8_t sum = length;
  *text += 'S';
  *text += type;
  std::snprintf(hex, sizeof hex, "%02X", length);
  *text += hex;
  for (int shift = 24; shift >= 0; shift -= 8) {
    uint8_t b = uint8_t(address >> shift);
    sum = uint8_t(sum + b);
    std::snprintf(hex, sizeof hex, "%02X", b);
    *text += hex;
  }
  for (uint32_t i = 0; i < count; ++i) {
    sum = uint8_t(sum + data[i]);
    std::snprintf(hex, sizeof hex, "%02X", data[i]);
    *text += hex;
  }
  std::snprintf(hex, sizeof hex, "%02X", uint8_t(~sum));
  *text += hex;
  *text += "\r\n";
}

}  // namespace

std::string SRecordWriter::Format(const uint8_t* data, uint32_t count, uint32_t startAddress) {
  std::string text;
  text.reserve((count / RECORD_DATA + 2) * (RECORD_DATA * 2 + 16));
  for (uint32_t at = 0; at < count; at += RECORD_DATA) {
    uint32_t k = count - at < RECORD_DATA ? count - at : RECORD_DATA;
    PutRecord(&text, '3', startAddress + at, data + at, k);
  }
  PutRecord(&text, '7', startAddress, nullptr, 0);
  return text;
}
