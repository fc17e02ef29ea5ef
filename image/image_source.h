#pragma once
// The chunk reader over the firmware image and the CRC-16 that checks it.
#include <cstdint>

namespace ImageSource {
// Opens the process's one source over image[0..length); *outLength receives
// the length and the read offset starts at 0. Gives 0.
uint32_t Open(const uint8_t* image, uint32_t length, uint32_t* outLength);
// Copies the k bytes at the read offset to destination and advances the
// offset by k. Gives 0, or 1 (copying nothing) when fewer than k bytes remain.
uint32_t Read(uint8_t* destination, uint32_t k);
}  // namespace ImageSource

namespace Crc16 {
// CRC-16/MODBUS (reflected polynomial 0xA001, no final exclusive-or) of
// count bytes, continuing from crc; the update sequence starts at 0xFFFF.
uint16_t Update(const uint8_t* data, uint32_t count, uint16_t crc);
}  // namespace Crc16
