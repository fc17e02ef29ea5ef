#pragma once
// Big-endian field reader and writer over one buffer at a time: requests
// are read from the request buffer, replies written into the reply buffer.
#include <stdint.h>

namespace FieldCursor {
void Start(uint8_t* buffer);
uint8_t GetU8();
uint16_t GetU16();
uint32_t GetU32();
// The cursor's place, for fields handed on by address.
uint8_t* Here();
void Skip(uint32_t count);
void PutU8(uint8_t v);
void PutU16(uint16_t v);
void PutU32(uint32_t v);
// Stores text up to and including its NUL.
void PutText(const char* text);
// Bytes between the buffer's start and the cursor.
uint32_t Distance();
}  // namespace FieldCursor
