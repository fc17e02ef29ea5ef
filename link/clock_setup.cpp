// Reference clock detection and the synthesizer messages. Every message
// sets the synthesizer to 1571.424 MHz, 32 x the 49.107 MHz from which the
// chip's UART divisors are computed.
#include "link/clock_setup.h"

#include "link/packet_link.h"

namespace {

// Reference clocks by selector (configuration register bits 12-13); 0 at
// selector 3: the clock code decides.
const uint32_t SELECTOR_CLOCKS[4] = {16369000, 24553500, 26000000, 0};

struct ClockCodeEntry {
  uint8_t code;
  uint32_t flagZeroHz;     // 0: not in the table for variant flag 0
  uint32_t flagNonZeroHz;  // 0: not in the table for a non-zero flag
};

// code  variant flag 0  variant flag non-zero
const ClockCodeEntry CLOCK_CODES[] = {
    {0, 13000000, 13000000}, {7, 0, 16369000},  {8, 0, 16800000},  {10, 16369000, 0},
    {11, 16800000, 0},       {13, 0, 19200000}, {18, 19200000, 0}, {21, 0, 24553500},
    {23, 0, 26000000},       {29, 24553500, 0}, {30, 0, 33600000}, {31, 26000000, 0},
};

struct FractionalEntry {
  uint32_t referenceHz;
  uint8_t whole;
  uint32_t fraction;  // 24 bits
};

// Variant flag 0: reference x (whole + 3 + fraction / 2^24) = 1571.424 MHz.
// reference Hz  whole  fraction
const FractionalEntry FRACTIONAL_MESSAGES[] = {
    {13000000, 0x75, 0xE0F705}, {16369000, 0x5D, 0}, {16800000, 0x5A, 0x898232},
    {19200000, 0x4E, 0xD851EC}, {24553500, 0x3D, 0}, {26000000, 0x39, 0x707B83},
};

struct IntegerEntry {
  uint32_t referenceHz;
  uint8_t divider;      // 5 bits
  uint16_t multiplier;  // 11 bits
};

// Non-zero variant flag: reference x multiplier / divider = 1571.4 MHz.
// reference Hz  divider  multiplier
const IntegerEntry INTEGER_MESSAGES[] = {
    {13000000, 9, 0x440}, {16369000, 1, 0x060}, {16800000, 13, 0x4C0}, {19200000, 13, 0x428},
    {24553500, 1, 0x040}, {26000000, 9, 0x220}, {33600000, 13, 0x260},
};

const uint8_t FRACTIONAL_COUNT = 7;
const uint8_t INTEGER_COUNT = 8;

// Message bytes 0-4: 3 zero bits, the fraction (24 bits), the whole value
// (8 bits) and 00011, one 40-bit big-endian field; then 27 DD and an unsent 00.
void FractionalMessage(const FractionalEntry& e, uint8_t m[SYNTH_MESSAGE_SIZE]) {
  uint32_t f = e.fraction, w = e.whole;
  m[0] = uint8_t((f >> 19) & 0x1F);
  m[1] = uint8_t(f >> 11);
  m[2] = uint8_t(f >> 3);
  m[3] = uint8_t(((f << 5) & 0xFF) | (w >> 3));
  m[4] = uint8_t((w << 5) | 3);
  m[5] = 0x27;
  m[6] = 0xDD;
  m[7] = 0x00;
}

// Message bytes 03 CF 10 38, then (multiplier << 15) | (divider << 10) | 0x3A0
// as a 32-bit big-endian value.
void IntegerMessage(const IntegerEntry& e, uint8_t m[SYNTH_MESSAGE_SIZE]) {
  uint32_t word = uint32_t(e.multiplier) << 15 | uint32_t(e.divider) << 10 | 0x3A0;
  const uint8_t head[4] = {0x03, 0xCF, 0x10, 0x38};
  for (int i = 0; i < 4; ++i) {
    m[i] = head[i];
    m[4 + i] = uint8_t(word >> (24 - 8 * i));
  }
}

// A loader command without request fields whose reply is the tag and
// valueBytes bytes of value.
uint32_t Query(uint8_t tag, uint32_t valueBytes, uint32_t* value) {
  FieldCursor::Reset();
  FieldCursor::PutU8(tag);
  if (!ExchangeCommand(ReplyTag(tag))) return 0;
  *value = valueBytes == 1 ? FieldCursor::GetU8() : FieldCursor::GetU16();
  return ReplyFullyRead();
}

}  // namespace

uint32_t QueryChipId(uint8_t* chipId) {
  uint32_t v = 0;
  uint32_t ok = Query(CMD_GET_CHIP_ID, 1, &v);
  *chipId = uint8_t(v);
  return ok;
}

uint32_t QueryVariantFlag(uint8_t* flag) {
  uint32_t v = 0;
  uint32_t ok = Query(CMD_GET_VARIANT, 1, &v);
  *flag = uint8_t(v);
  return ok;
}

uint32_t QueryChipConfig(uint16_t* value) {
  uint32_t v = 0;
  uint32_t ok = Query(CMD_GET_CONFIG, 2, &v);
  *value = uint16_t(v);
  return ok;
}

uint32_t QueryClockCode(uint16_t* value) {
  uint32_t v = 0;
  uint32_t ok = Query(CMD_GET_CLOCK_CODE, 2, &v);
  *value = uint16_t(v);
  return ok;
}

uint32_t SetClockShift(uint8_t value) {
  FieldCursor::Reset();
  FieldCursor::PutU8(CMD_SET_CLOCK_SHIFT);
  FieldCursor::PutU8(value);
  return ExchangeCommand(ReplyTag(CMD_SET_CLOCK_SHIFT)) && ReplyFullyRead();
}

uint32_t SynthesizerMessage(uint8_t variantFlag, uint32_t referenceHz, uint8_t message[SYNTH_MESSAGE_SIZE],
                            uint8_t* count) {
  if (variantFlag == 0) {
    for (const FractionalEntry& e : FRACTIONAL_MESSAGES) {
      if (e.referenceHz != referenceHz) continue;
      FractionalMessage(e, message);
      *count = FRACTIONAL_COUNT;
      return 1;
    }
    return 0;
  }
  for (const IntegerEntry& e : INTEGER_MESSAGES) {
    if (e.referenceHz != referenceHz) continue;
    IntegerMessage(e, message);
    *count = INTEGER_COUNT;
    return 1;
  }
  return 0;
}

uint32_t SetupClock(uint8_t variantFlag, uint32_t referenceHz) {
  uint8_t message[SYNTH_MESSAGE_SIZE];
  uint8_t count = 0;
  if (!SynthesizerMessage(variantFlag, referenceHz, message, &count)) return 0;
  FieldCursor::Reset();
  FieldCursor::PutU8(CMD_SETUP_CLOCK);
  FieldCursor::PutU16(SETUP_UART_DIVISOR);
  FieldCursor::PutU8(count);
  FieldCursor::PutBytes(message, SYNTH_MESSAGE_SIZE);
  return ExchangeCommand(ReplyTag(CMD_SETUP_CLOCK)) && ReplyFullyRead();
}

bool ClockFromSelector(uint16_t config) {
  return SELECTOR_CLOCKS[(config >> 12) & 3] != 0;
}

uint32_t DetectReferenceClock(uint8_t variantFlag, uint16_t config, uint16_t clockCode) {
  uint32_t selected = SELECTOR_CLOCKS[(config >> 12) & 3];
  if (selected) return selected;
  uint8_t code = uint8_t(clockCode & 0x1F);
  for (const ClockCodeEntry& e : CLOCK_CODES) {
    if (e.code == code) return variantFlag == 0 ? e.flagZeroHz : e.flagNonZeroHz;
  }
  return 0;
}
