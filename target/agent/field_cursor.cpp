// The agent's field cursor.
#include "target/agent/field_cursor.h"

namespace {
uint8_t* Begin;
uint8_t* At;
}  // namespace

namespace FieldCursor {

void Start(uint8_t* buffer) {
  Begin = At = buffer;
}

uint8_t GetU8() {
  return *At++;
}

uint16_t GetU16() {
  // The high byte is fetched in its own statement because the operands of | have no fixed
  // evaluation order; 0x12, 0x34 gives 0x1234.
  uint16_t hi = GetU8();
  return uint16_t(hi << 8 | GetU8());
}

uint32_t GetU32() {
  uint32_t hi = GetU16();
  return hi << 16 | GetU16();
}

uint8_t* Here() {
  return At;
}

void Skip(uint32_t count) {
  At += count;
}

void PutU8(uint8_t v) {
  *At++ = v;
}

void PutU16(uint16_t v) {
  PutU8(uint8_t(v >> 8));
  PutU8(uint8_t(v));
}

void PutU32(uint32_t v) {
  PutU16(uint16_t(v >> 16));
  PutU16(uint16_t(v));
}

void PutText(const char* text) {
  // The test follows the store, so the NUL is written too and empty text takes one byte.
  do {
    PutU8(uint8_t(*text));
  } while (*text++ != 0);
}

uint32_t Distance() {
  return uint32_t(At - Begin);
}

}  // namespace FieldCursor
