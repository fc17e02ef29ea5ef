// Raw DEFLATE decoder. The decoder is a state machine whose every step
// needs at most 32 bits from the bit buffer and consumes nothing until the
// bits for the whole step are there, so it can stop at the end of any
// input piece and go on with the next one without keeping input bytes.
// Codes are decoded through a 9-bit (literal/length) or 7-bit (distance)
// lookup table, with a canonical bit-by-bit walk for longer codes.
#include "target/agent/inflate.h"

namespace {

// The bit buffer's and the window's small helpers run inside every step:
// inlined, a literal costs a few calls less.
#define INFLATE_INLINE __attribute__((always_inline)) inline

constexpr uint32_t MAX_BITS = 15;
constexpr uint32_t LITLEN_CODES = 288;
constexpr uint32_t DISTANCE_CODES = 32;
constexpr uint32_t LENGTH_CODES_MAX = 286;
constexpr uint32_t DISTANCE_CODES_MAX = 30;
constexpr uint32_t CODE_LENGTH_CODES = 19;
constexpr uint32_t END_OF_BLOCK = 256;
constexpr uint32_t WINDOW_MASK = INFLATE_WINDOW_SIZE - 1;
constexpr uint32_t CODE_NONE = 0;           // Decode: more bits needed
constexpr uint32_t CODE_INVALID = 0xFF;     // Decode: no code matches
constexpr uint32_t ENTRY_LENGTH_SHIFT = 9;  // table entry: length << 9 | symbol
constexpr uint32_t ENTRY_SYMBOL_MASK = (1u << ENTRY_LENGTH_SHIFT) - 1;
// Work between two Idle calls stays short whatever the stream holds: Run
// calls Idle after every step, a step copies at most COPY_STEP bytes, and
// every loop over symbols or table entries calls Idle each IDLE_STRIDE
// passes (a table code's set-up counts CODE_UNITS passes).
constexpr uint32_t COPY_STEP = 16;
constexpr uint32_t IDLE_STRIDE = 8;
constexpr uint32_t CODE_UNITS = 4;

enum Step : uint8_t {
  STEP_BLOCK_HEADER,
  STEP_STORED_HEADER,
  STEP_STORED_COPY,
  STEP_TABLE_COUNTS,
  STEP_CODE_LENGTH_CODES,
  STEP_CODE_LENGTHS,
  STEP_LITLEN,
  STEP_LENGTH_EXTRA,
  STEP_DISTANCE,
  STEP_DISTANCE_EXTRA,
  STEP_COPY,
  STEP_FLUSH,
  STEP_END,
};

// A canonical code set: codes per length, symbols ordered by code, and a
// table indexed by the first fastBits bits of the stream (0: not there).
struct CodeSet {
  uint16_t count[MAX_BITS + 1];
  uint16_t* symbol;
  uint16_t* fast;
  uint32_t fastBits;
  // The canonical walk's state at length fastBits + 1: the first code of
  // that length and the symbols of the shorter ones.
  int32_t longFirst;
  int32_t longIndex;
};

const uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t DISTANCE_BASE[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code length code's lengths are sent.
const uint8_t CODE_LENGTH_ORDER[CODE_LENGTH_CODES] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

uint16_t gLitlenSymbols[LITLEN_CODES];
uint16_t gLitlenFast[1u << 9];
uint16_t gDistanceSymbols[DISTANCE_CODES];
uint16_t gDistanceFast[1u << 7];
alignas(4) uint8_t gWindow[INFLATE_WINDOW_SIZE];  // pieces start word-aligned

struct State {
  const uint8_t* in;
  const uint8_t* inEnd;
  uint32_t bits;  // unconsumed bits, first bit in bit 0
  uint32_t bitCount;
  uint32_t status;  // INFLATE_NEED_INPUT while running, else the sticky result
  Step step;
  uint8_t finalBlock;
  uint16_t lengthCodes;    // HLIT + 257
  uint16_t distanceCodes;  // HDIST + 1
  uint16_t codeLengthCodes;
  uint16_t lengthsRead;
  uint32_t limit;
  uint32_t written;
  uint32_t released;
  uint32_t copyLength;  // bytes still to copy (match or stored block)
  uint32_t distance;
  uint32_t symbol;  // the length or distance symbol awaiting its extra bits
  uint8_t lengths[LENGTH_CODES_MAX + DISTANCE_CODES_MAX];
  CodeSet litlen;
  CodeSet dist;
};

State gS;

INFLATE_INLINE void Refill() {
  while (gS.bitCount <= 24 && gS.in < gS.inEnd) {
    gS.bits |= uint32_t(*gS.in++) << gS.bitCount;
    gS.bitCount += 8;
  }
}

// True when n (at most 32) bits are in the buffer, pulling input as needed.
INFLATE_INLINE bool Have(uint32_t n) {
  if (gS.bitCount < n) Refill();
  return gS.bitCount >= n;
}

// Takes n bits (at most 16) that Have made sure of.
INFLATE_INLINE uint32_t Take(uint32_t n) {
  uint32_t v = gS.bits & ((1u << n) - 1);
  gS.bits >>= n;
  gS.bitCount -= n;
  return v;
}

// Records a fault; returns false so that a step can end with it.
bool Fail(uint32_t status) {
  gS.status = status;
  return false;
}

// Idle on every IDLE_STRIDE-th pass of a loop.
inline void IdleEvery(uint32_t pass) {
  if (pass % IDLE_STRIDE == 0) Inflate::Idle();
}

// The length low bits of code (length 1 to 15) in reverse order, in a
// fixed number of steps.
uint32_t Reverse(uint32_t code, uint32_t length) {
  code = ((code >> 1) & 0x5555) | ((code & 0x5555) << 1);
  code = ((code >> 2) & 0x3333) | ((code & 0x3333) << 2);
  code = ((code >> 4) & 0x0F0F) | ((code & 0x0F0F) << 4);
  code = ((code >> 8) & 0x00FF) | ((code & 0x00FF) << 8);
  return code >> (16 - length);
}

// Builds set from n code lengths. A set with no codes, or with a single
// code of one bit when single is true, is taken although incomplete, as
// encoders send them; any bits that match no code fail at decoding.
uint32_t Build(CodeSet* set, const uint8_t* lengths, uint32_t n, bool single) {
  for (uint32_t len = 0; len <= MAX_BITS; ++len) set->count[len] = 0;
  for (uint32_t s = 0; s < n; ++s) {
    IdleEvery(s);
    ++set->count[lengths[s]];
  }
  uint16_t offsets[MAX_BITS + 2];
  offsets[1] = 0;
  int32_t left = 1;
  int32_t first = 0;  // the first code of length len + 1
  for (uint32_t len = 1; len <= MAX_BITS; ++len) {
    IdleEvery(len);
    left = (left << 1) - set->count[len];
    if (left < 0) return INFLATE_ERR_CODES_OVERSUBSCRIBED;
    offsets[len + 1] = uint16_t(offsets[len] + set->count[len]);
    first = (first + set->count[len]) << 1;
    if (len == set->fastBits) set->longFirst = first;
  }
  set->longIndex = offsets[set->fastBits + 1];
  uint32_t used = n - set->count[0];
  if (left > 0 && used != 0 && !(single && used == 1 && set->count[1] == 1)) return INFLATE_ERR_CODES_INCOMPLETE;
  for (uint32_t s = 0; s < n; ++s) {
    IdleEvery(s);
    if (lengths[s]) set->symbol[offsets[lengths[s]]++] = uint16_t(s);
  }
  uint32_t size = 1u << set->fastBits;
  for (uint32_t i = 0; i < size; ++i) {
    IdleEvery(i);
    set->fast[i] = 0;
  }
  uint32_t code = 0;
  uint32_t index = 0;
  // A table store or a pass over a length is one unit of work, a code's
  // set-up CODE_UNITS; Idle every IDLE_STRIDE units.
  uint32_t units = 0;
  auto work = [&units](uint32_t n) {
    units += n;
    if (units < IDLE_STRIDE) return;
    units = 0;
    Inflate::Idle();
  };
  for (uint32_t len = 1; len <= set->fastBits; ++len, code <<= 1) {
    work(1);
    for (uint32_t k = 0; k < set->count[len]; ++k, ++code, ++index) {
      work(CODE_UNITS);
      uint16_t entry = uint16_t(len << ENTRY_LENGTH_SHIFT | set->symbol[index]);
      for (uint32_t j = Reverse(code, len); j < size; j += 1u << len) {
        work(1);
        set->fast[j] = entry;
      }
    }
  }
  return INFLATE_NEED_INPUT;
}

// The length of the code at the front of the bit buffer, with *symbol
// set; CODE_NONE when the buffer does not hold a whole code yet;
// CODE_INVALID when no code of the set matches.
INFLATE_INLINE uint32_t Decode(const CodeSet* set, uint32_t* symbol) {
  Refill();
  uint32_t bits = gS.bits;
  uint32_t entry = set->fast[bits & ((1u << set->fastBits) - 1)];
  uint32_t len = entry >> ENTRY_LENGTH_SHIFT;
  if (len) {
    if (len > gS.bitCount) return CODE_NONE;
    *symbol = entry & ENTRY_SYMBOL_MASK;
    return len;
  }
  // Longer codes: the canonical walk from length fastBits + 1, the code's
  // first bits read most significant first.
  len = set->fastBits + 1;
  int32_t code = int32_t(Reverse(bits & ((1u << len) - 1), len)) & ~1;
  int32_t first = set->longFirst;
  int32_t index = set->longIndex;
  for (bits >>= len - 1; len <= MAX_BITS; ++len, bits >>= 1) {
    if (len > gS.bitCount) return CODE_NONE;
    code |= bits & 1;
    int32_t count = set->count[len];
    if (code - count < first) {
      *symbol = set->symbol[index + (code - first)];
      return len;
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return CODE_INVALID;
}

// Decodes one symbol of set into *symbol; false (with gS.status set on a
// fault) when it cannot yet.
INFLATE_INLINE bool DecodeSymbol(const CodeSet* set, uint32_t* symbol) {
  uint32_t len = Decode(set, symbol);
  if (len == CODE_NONE) return false;
  if (len == CODE_INVALID) return Fail(INFLATE_ERR_INVALID_CODE);
  Take(len);
  return true;
}

INFLATE_INLINE void Put(uint8_t byte) {
  gWindow[gS.written++ & WINDOW_MASK] = byte;
}

// Bytes that can be written before the window holds nothing but output
// not yet released.
INFLATE_INLINE uint32_t Room() {
  return INFLATE_WINDOW_SIZE - (gS.written - gS.released);
}

void UseFixedCodes() {
  for (uint32_t s = 0; s < LITLEN_CODES; ++s) {
    IdleEvery(s);
    gS.lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  }
  Build(&gS.litlen, gS.lengths, LITLEN_CODES, false);
  for (uint32_t s = 0; s < DISTANCE_CODES; ++s) gS.lengths[s] = 5;
  Build(&gS.dist, gS.lengths, DISTANCE_CODES, false);
}

// Each Step* function below runs one step: it returns false when it must
// stop (more input needed, or gS.status holds a fault) and true when the
// next step may run.

bool StepBlockHeader() {
  if (!Have(3)) return false;
  gS.finalBlock = uint8_t(Take(1));
  uint32_t type = Take(2);
  if (type == 0) {
    Take(gS.bitCount & 7);
    gS.step = STEP_STORED_HEADER;
  } else if (type == 1) {
    UseFixedCodes();
    gS.step = STEP_LITLEN;
  } else if (type == 2) {
    gS.step = STEP_TABLE_COUNTS;
  } else {
    return Fail(INFLATE_ERR_BLOCK_TYPE);
  }
  return true;
}

bool StepStoredHeader() {
  if (!Have(32)) return false;
  uint32_t length = Take(16);
  if ((length ^ Take(16)) != 0xFFFF) return Fail(INFLATE_ERR_STORED_LENGTH);
  if (length > gS.limit - gS.written) return Fail(INFLATE_ERR_OUTPUT_LIMIT);
  gS.copyLength = length;
  gS.step = STEP_STORED_COPY;
  return true;
}

// Copies up to COPY_STEP stored bytes: first those already in the bit
// buffer, then straight from the input, up to the window's wrap.
bool StepStoredCopy() {
  uint32_t n = gS.copyLength < COPY_STEP ? gS.copyLength : COPY_STEP;
  if (n > Room()) n = Room();
  for (; n && gS.bitCount; --n, --gS.copyLength) Put(uint8_t(Take(8)));
  uint32_t to = gS.written & WINDOW_MASK;
  if (n > INFLATE_WINDOW_SIZE - to) n = INFLATE_WINDOW_SIZE - to;
  if (n > uint32_t(gS.inEnd - gS.in)) n = uint32_t(gS.inEnd - gS.in);
  const uint8_t* from = gS.in;
  gS.in = from + n;
  gS.written += n;
  gS.copyLength -= n;
  for (uint8_t* p = gWindow + to; n; --n) *p++ = *from++;
  if (gS.copyLength == 0) {
    gS.step = gS.finalBlock ? STEP_FLUSH : STEP_BLOCK_HEADER;
    return true;
  }
  return gS.in < gS.inEnd || gS.bitCount;
}

bool StepTableCounts() {
  if (!Have(14)) return false;
  gS.lengthCodes = uint16_t(Take(5) + 257);
  gS.distanceCodes = uint16_t(Take(5) + 1);
  gS.codeLengthCodes = uint16_t(Take(4) + 4);
  if (gS.lengthCodes > LENGTH_CODES_MAX || gS.distanceCodes > DISTANCE_CODES_MAX) {
    return Fail(INFLATE_ERR_TABLE_COUNTS);
  }
  for (uint32_t i = 0; i < CODE_LENGTH_CODES; ++i) gS.lengths[i] = 0;
  gS.lengthsRead = 0;
  gS.step = STEP_CODE_LENGTH_CODES;
  return true;
}

// The code length code is decoded through the literal/length set's tables,
// which are rebuilt once all lengths are in.
bool StepCodeLengthCodes() {
  while (gS.lengthsRead < gS.codeLengthCodes) {
    if (gS.lengthsRead % 4 == 0) Inflate::Idle();
    if (!Have(3)) return false;
    gS.lengths[CODE_LENGTH_ORDER[gS.lengthsRead++]] = uint8_t(Take(3));
  }
  uint32_t r = Build(&gS.litlen, gS.lengths, CODE_LENGTH_CODES, false);
  if (r != INFLATE_NEED_INPUT) return Fail(r);
  gS.lengthsRead = 0;
  gS.step = STEP_CODE_LENGTHS;
  return true;
}

// One code length, or one run of them (16: repeat the last 3-6 times,
// 17: 3-10 zeros, 18: 11-138 zeros). Nothing is consumed until the
// symbol and its extra bits are all in the buffer.
bool ReadCodeLength() {
  uint32_t symbol = 0;
  uint32_t len = Decode(&gS.litlen, &symbol);
  if (len == CODE_NONE) return false;
  if (len == CODE_INVALID) return Fail(INFLATE_ERR_INVALID_CODE);
  uint32_t total = uint32_t(gS.lengthCodes) + gS.distanceCodes;
  if (symbol < 16) {
    Take(len);
    gS.lengths[gS.lengthsRead++] = uint8_t(symbol);
    return true;
  }
  uint32_t extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
  if (!Have(len + extra)) return false;
  Take(len);
  uint32_t repeat = Take(extra) + (symbol == 18 ? 11 : 3);
  uint8_t value = 0;
  if (symbol == 16) {
    if (gS.lengthsRead == 0) return Fail(INFLATE_ERR_REPEAT_NO_LENGTH);
    value = gS.lengths[gS.lengthsRead - 1];
  }
  if (gS.lengthsRead + repeat > total) return Fail(INFLATE_ERR_LENGTHS_OVERRUN);
  for (uint32_t i = 1; i <= repeat; ++i) {
    IdleEvery(i);
    gS.lengths[gS.lengthsRead++] = value;
  }
  return true;
}

bool StepCodeLengths() {
  uint32_t total = uint32_t(gS.lengthCodes) + gS.distanceCodes;
  while (gS.lengthsRead < total) {
    Inflate::Idle();
    if (!ReadCodeLength()) return false;
  }
  if (gS.lengths[END_OF_BLOCK] == 0) return Fail(INFLATE_ERR_NO_END_CODE);
  uint32_t r = Build(&gS.litlen, gS.lengths, gS.lengthCodes, true);
  if (r == INFLATE_NEED_INPUT) r = Build(&gS.dist, gS.lengths + gS.lengthCodes, gS.distanceCodes, true);
  if (r != INFLATE_NEED_INPUT) return Fail(r);
  gS.step = STEP_LITLEN;
  return true;
}

bool StepLitlen() {
  uint32_t symbol = 0;
  if (!DecodeSymbol(&gS.litlen, &symbol)) return false;
  if (symbol < END_OF_BLOCK) {
    if (gS.written == gS.limit) return Fail(INFLATE_ERR_OUTPUT_LIMIT);
    Put(uint8_t(symbol));
  } else if (symbol == END_OF_BLOCK) {
    gS.step = gS.finalBlock ? STEP_FLUSH : STEP_BLOCK_HEADER;
  } else if (symbol - 257 >= 29) {
    return Fail(INFLATE_ERR_INVALID_SYMBOL);
  } else {
    gS.symbol = symbol - 257;
    gS.step = STEP_LENGTH_EXTRA;
  }
  return true;
}

bool StepLengthExtra() {
  uint32_t extra = LENGTH_EXTRA[gS.symbol];
  if (!Have(extra)) return false;
  gS.copyLength = LENGTH_BASE[gS.symbol] + Take(extra);
  gS.step = STEP_DISTANCE;
  return true;
}

bool StepDistance() {
  if (!DecodeSymbol(&gS.dist, &gS.symbol)) return false;
  if (gS.symbol >= DISTANCE_CODES_MAX) return Fail(INFLATE_ERR_INVALID_SYMBOL);
  gS.step = STEP_DISTANCE_EXTRA;
  return true;
}

bool StepDistanceExtra() {
  uint32_t extra = DISTANCE_EXTRA[gS.symbol];
  if (!Have(extra)) return false;
  gS.distance = DISTANCE_BASE[gS.symbol] + Take(extra);
  if (gS.distance > INFLATE_WINDOW_SIZE) return Fail(INFLATE_ERR_DISTANCE_WINDOW);
  if (gS.distance > gS.written) return Fail(INFLATE_ERR_DISTANCE_START);
  if (gS.copyLength > gS.limit - gS.written) return Fail(INFLATE_ERR_OUTPUT_LIMIT);
  gS.step = STEP_COPY;
  return true;
}

// The positions live in registers during the copy: a byte store could
// otherwise alias the state and reload it every byte.
bool StepCopy() {
  uint32_t n = gS.copyLength < Room() ? gS.copyLength : Room();
  if (n > COPY_STEP) n = COPY_STEP;
  gS.copyLength -= n;
  uint32_t to = gS.written;
  uint32_t from = to - gS.distance;
  gS.written = to + n;
  for (; n; --n) gWindow[to++ & WINDOW_MASK] = gWindow[from++ & WINDOW_MASK];
  if (gS.copyLength == 0) gS.step = STEP_LITLEN;
  return true;
}

// After the final block: whole bytes left in the buffer or the input are
// not part of the stream; the bits left of the last byte are padding.
bool StepFlush() {
  Take(gS.bitCount & 7);
  if (gS.bitCount || gS.in < gS.inEnd) return Fail(INFLATE_ERR_TRAILING_INPUT);
  gS.step = STEP_END;
  return true;
}

bool RunStep() {
  switch (gS.step) {
    case STEP_BLOCK_HEADER:
      return StepBlockHeader();
    case STEP_STORED_HEADER:
      return StepStoredHeader();
    case STEP_STORED_COPY:
      return StepStoredCopy();
    case STEP_TABLE_COUNTS:
      return StepTableCounts();
    case STEP_CODE_LENGTH_CODES:
      return StepCodeLengthCodes();
    case STEP_CODE_LENGTHS:
      return StepCodeLengths();
    case STEP_LITLEN:
      return StepLitlen();
    case STEP_LENGTH_EXTRA:
      return StepLengthExtra();
    case STEP_DISTANCE:
      return StepDistance();
    case STEP_DISTANCE_EXTRA:
      return StepDistanceExtra();
    case STEP_COPY:
      return StepCopy();
    case STEP_FLUSH:
      return StepFlush();
    case STEP_END:
      break;
  }
  return false;
}

}  // namespace

namespace Inflate {

void Begin(uint32_t limit) {
  gS.in = gS.inEnd = nullptr;
  gS.bits = 0;
  gS.bitCount = 0;
  gS.status = INFLATE_NEED_INPUT;
  gS.step = STEP_BLOCK_HEADER;
  gS.finalBlock = 0;
  gS.limit = limit;
  gS.written = 0;
  gS.released = 0;
  gS.copyLength = 0;
  gS.litlen = {{}, gLitlenSymbols, gLitlenFast, 9, 0, 0};
  gS.dist = {{}, gDistanceSymbols, gDistanceFast, 7, 0, 0};
}

void Supply(const uint8_t* data, uint32_t count) {
  gS.in = data;
  gS.inEnd = data + count;
  bool ended = gS.status == INFLATE_DONE || (gS.status == INFLATE_NEED_INPUT && gS.step == STEP_END);
  if (ended && count) gS.status = INFLATE_ERR_TRAILING_INPUT;
}

uint32_t Run() {
  if (gS.status != INFLATE_NEED_INPUT) return gS.status;
  for (;;) {
    if (Room() == 0) return INFLATE_WINDOW_FULL;
    Idle();
    if (RunStep()) continue;
    if (gS.status != INFLATE_NEED_INPUT) return gS.status;
    if (gS.step != STEP_END) return INFLATE_NEED_INPUT;
    return gS.status = INFLATE_DONE;
  }
}

uint32_t Finish() {
  if (gS.status == INFLATE_NEED_INPUT) return INFLATE_ERR_TRUNCATED;
  return gS.status;
}

uint32_t Written() {
  return gS.written;
}

const uint8_t* Output(uint32_t position) {
  return gWindow + (position & WINDOW_MASK);
}

void Release(uint32_t position) {
  gS.released = position;
}

}  // namespace Inflate
