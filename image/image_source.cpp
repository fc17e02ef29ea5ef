// The image source hands out the firmware image in chunks; Crc16 is the
// checksum that both the host and the flash agent compute.
#include "image/image_source.h"

#include <array>
#include <cstring>

namespace {

const uint8_t* gImage = nullptr;
uint32_t gLength = 0;
uint32_t gOffset = 0;

// Entry i of the table: i shifted right eight times, exclusive-ored with the
// reflected polynomial whenever the bit shifted out was 1.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t v = uint16_t(i);
    for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? uint16_t((v >> 1) ^ 0xA001) : uint16_t(v >> 1);
    table[i] = v;
  }
  return table;
}

constexpr std::array<uint16_t, 256> CRC_TABLE = MakeCrcTable();
static_assert(CRC_TABLE[1] == 0xC0C1 && CRC_TABLE[2] == 0xC181 && CRC_TABLE[3] == 0x0140, "CRC-16 table");

}  // namespace

uint32_t ImageSource::Open(const uint8_t* image, uint32_t length, uint32_t* outLength) {
  gImage = image;
  gLength = length;
  gOffset = 0;
  *outLength = length;
  return 0;
}

uint32_t ImageSource::Read(uint8_t* destination, uint32_t k) {
  if (k > gLength - gOffset) return 1;
  if (k == 0) return 0;
  std::memcpy(destination, gImage + gOffset, k);
  gOffset += k;
  return 0;
}

uint16_t Crc16::Update(const uint8_t* data, uint32_t count, uint16_t crc) {
  for (uint32_t i = 0; i < count; ++i) crc = uint16_t(CRC_TABLE[(data[i] ^ crc) & 0xFF] ^ (crc >> 8));
  return crc;
}
