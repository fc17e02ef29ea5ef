// The agent's DEFLATE decoder on the host: zlib's raw streams of every
// block kind, fed in pieces of many sizes, must come back byte for byte in
// pieces of the promised shape; hand-made faulty streams must each end in
// their own fault; cut or damaged streams must never pass as whole.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "target/agent/inflate.h"

// The host build has no line to serve between steps.
void Inflate::Idle() {}

namespace {

typedef std::vector<uint8_t> Bytes;

// A raw DEFLATE stream of data with the decoder's window. Each entry of
// levels compresses an equal share of data, so that one stream can hold
// blocks of several kinds.
Bytes Compress(const Bytes& data, std::vector<int> levels, int strategy) {
  z_stream z = {};
  EXPECT_EQ(deflateInit2(&z, levels[0], Z_DEFLATED, -int(INFLATE_WINDOW_BITS), 8, strategy), Z_OK);
  Bytes out(deflateBound(&z, data.size()) + 64 * levels.size() + 64);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  size_t share = data.size() / levels.size();
  for (size_t i = 0; i < levels.size(); ++i) {
    if (i) {
      EXPECT_EQ(deflateParams(&z, levels[i], strategy), Z_OK);
    }
    size_t from = i * share;
    size_t to = i + 1 == levels.size() ? data.size() : from + share;
    z.next_in = const_cast<Bytes::value_type*>(data.data()) + from;
    z.avail_in = uInt(to - from);
    int flush = i + 1 == levels.size() ? Z_FINISH : Z_SYNC_FLUSH;
    EXPECT_EQ(deflate(&z, flush), i + 1 == levels.size() ? Z_STREAM_END : Z_OK);
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Outcome {
  uint32_t status;  // Finish's result
  Bytes output;
  bool windowInShape;  // full only with a whole window of unreleased output
};

// Takes the output as a programming consumer does: it reads bytes only as
// it releases them, at most drain at a time unless all is set, so output
// the decoder overwrote too early shows.
struct Consumer {
  Bytes out;
  uint32_t drain;
  void Take(bool all) {
    uint32_t end = Inflate::Written();
    if (!all && end - out.size() > drain) end = uint32_t(out.size()) + drain;
    for (uint32_t p = uint32_t(out.size()); p < end; ++p) out.push_back(*Inflate::Output(p));
    Inflate::Release(end);
  }
};

// Feeds stream in pieces of at most pieceSize bytes and gathers the
// output, releasing drain bytes each time the window is full.
Outcome InflateAll(const Bytes& stream, size_t pieceSize, uint32_t limit, uint32_t drain = 777) {
  Outcome o = {0, {}, true};
  Consumer c = {{}, drain};
  Inflate::Begin(limit);
  uint32_t s = INFLATE_NEED_INPUT;
  size_t at = 0;
  do {
    size_t n = std::min(pieceSize, stream.size() - at);
    Inflate::Supply(stream.data() + at, uint32_t(n));
    at += n;
    while ((s = Inflate::Run()) == INFLATE_WINDOW_FULL) {
      if (Inflate::Written() - c.out.size() != INFLATE_WINDOW_SIZE) o.windowInShape = false;
      c.Take(false);
    }
    c.Take(true);
  } while ((s == INFLATE_NEED_INPUT || s == INFLATE_DONE) && at < stream.size());
  o.status = Inflate::Finish();
  o.output = c.out;
  return o;
}

// All the output of the supplied bytes, taken as it comes.
uint32_t RunAll(Consumer* c) {
  uint32_t s;
  while ((s = Inflate::Run()) == INFLATE_WINDOW_FULL) c->Take(false);
  c->Take(true);
  return s;
}

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = uint8_t(gen());
  return b;
}

Bytes Repetitive(size_t n) {
  std::string text;
  for (int i = 0; text.size() < n; ++i) text += "record " + std::to_string(i % 97) + " of the flash table; ";
  return Bytes(text.begin(), text.begin() + n);
}

Bytes Libgcc(size_t n) {
  Bytes b(n);
  FILE* f = std::fopen(LIBGCC_PATH, "rb");
  EXPECT_NE(f, nullptr) << LIBGCC_PATH;
  if (!f) return {};
  b.resize(std::fread(b.data(), 1, n, f));
  std::fclose(f);
  return b;
}

struct RoundTripCase {
  const char* name;
  Bytes data;
  std::vector<int> levels;
  int strategy;
};

std::vector<RoundTripCase> RoundTripCases() {
  Bytes code = Libgcc(300000);
  return {
      {"Empty", {}, {6}, Z_DEFAULT_STRATEGY},
      {"OneByte", {0x42}, {9}, Z_DEFAULT_STRATEGY},
      {"ErasedFlash", Bytes(200000, 0xFF), {9}, Z_DEFAULT_STRATEGY},
      {"RandomDynamic", Random(70000, 1), {6}, Z_DEFAULT_STRATEGY},
      {"RandomStored", Random(70000, 2), {0}, Z_DEFAULT_STRATEGY},
      {"TextFixed", Repetitive(90000), {9}, Z_FIXED},
      {"TextHuffmanOnly", Repetitive(90000), {6}, Z_HUFFMAN_ONLY},
      {"TextRunLength", Repetitive(90000), {6}, Z_RLE},
      {"ArmCodeFast", code, {1}, Z_DEFAULT_STRATEGY},
      {"ArmCodeBest", code, {9}, Z_DEFAULT_STRATEGY},
      {"ArmCodeMixedBlocks", code, {0, 9, 1, 0, 6}, Z_DEFAULT_STRATEGY},
      {"ArmCodeFixed", code, {9}, Z_FIXED},
  };
}

// Piece sizes around the bit buffer's refill, the longest step and the
// line's request size.
const size_t PIECE_SIZES[] = {1, 2, 3, 5, 7, 64, 1023, 1024, 1u << 30};

class RoundTrip : public ::testing::TestWithParam<size_t> {};

TEST_P(RoundTrip, MatchesTheInputInEveryKindOfBlock) {
  for (const RoundTripCase& c : RoundTripCases()) {
    Bytes stream = Compress(c.data, c.levels, c.strategy);
    Outcome o = InflateAll(stream, GetParam(), uint32_t(c.data.size()));
    EXPECT_EQ(o.status, INFLATE_DONE) << c.name;
    EXPECT_TRUE(o.windowInShape) << c.name;
    EXPECT_TRUE(o.output == c.data) << c.name << ": " << o.output.size() << " of " << c.data.size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(PieceSizes, RoundTrip, ::testing::ValuesIn(PIECE_SIZES));

// A stream with a dynamic header, fixed and stored blocks, cut in two at
// every byte: the decoder must resume at every point of every step.
TEST(Resume, TwoPiecesSplitAtEveryByte) {
  Bytes data = Repetitive(3000);
  Bytes tail = Random(300, 3);
  data.insert(data.end(), tail.begin(), tail.end());
  Bytes stream = Compress(data, {9, 0, 6}, Z_DEFAULT_STRATEGY);
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    Inflate::Begin(uint32_t(data.size()));
    Consumer c = {{}, 4096};
    Inflate::Supply(stream.data(), uint32_t(cut));
    uint32_t s = RunAll(&c);
    if (s == INFLATE_NEED_INPUT) {
      Inflate::Supply(stream.data() + cut, uint32_t(stream.size() - cut));
      s = RunAll(&c);
    }
    const Bytes& out = c.out;
    ASSERT_EQ(s, INFLATE_DONE) << "cut at " << cut;
    ASSERT_TRUE(out == data) << "cut at " << cut;
  }
}

// Matches reaching back the whole window, across the circular buffer's
// wrap, with zlib's longest distances.
TEST(Resume, LongDistancesAcrossTheWindowWrap) {
  Bytes block = Random(INFLATE_WINDOW_SIZE - 300, 4);
  Bytes data;
  for (int i = 0; i < 8; ++i) data.insert(data.end(), block.begin(), block.end());
  Bytes stream = Compress(data, {9}, Z_DEFAULT_STRATEGY);
  ASSERT_LT(stream.size(), data.size() / 4);
  Outcome o = InflateAll(stream, 1024, uint32_t(data.size()));
  EXPECT_EQ(o.status, INFLATE_DONE);
  EXPECT_TRUE(o.output == data);
}

// Writes a stream bit by bit, first bit in bit 0 of each byte.
struct BitWriter {
  Bytes bytes;
  uint32_t used = 0;
  void Bits(uint32_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      if (used % 8 == 0) bytes.push_back(0);
      bytes.back() |= uint8_t(((value >> i) & 1) << (used % 8));
      ++used;
    }
  }
  // A Huffman code, sent from its first bit.
  void Code(uint32_t code, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) Bits(code >> i, 1);
  }
  // Fixed-code literal/length symbol.
  void Fixed(uint32_t s) {
    if (s < 144)
      Code(0x30 + s, 8);
    else if (s < 256)
      Code(0x190 + s - 144, 9);
    else if (s < 280)
      Code(s - 256, 7);
    else
      Code(0xC0 + s - 280, 8);
  }
  // A dynamic block header (final) whose code length code has the given
  // 19 lengths in the sent order, followed by nothing.
  void DynamicHeader(uint32_t hlit, uint32_t hdist, const std::vector<uint32_t>& clen) {
    Bits(1, 1);
    Bits(2, 2);
    Bits(hlit, 5);
    Bits(hdist, 5);
    Bits(uint32_t(clen.size() - 4), 4);
    for (uint32_t l : clen) Bits(l, 3);
  }
};

// The code length code most cases use: symbols 0..15 at 4 bits each (code
// = symbol), 16, 17, 18 absent; in the sent order 16 17 18 0 8 7 ...
const std::vector<uint32_t> FLAT_CLEN = {0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};

// A dynamic block header whose literal/length lengths and distance lengths
// are sent one by one with FLAT_CLEN.
void DynamicBlock(BitWriter* w, const std::vector<uint32_t>& litlen, const std::vector<uint32_t>& dist) {
  w->DynamicHeader(uint32_t(litlen.size() - 257), uint32_t(dist.size() - 1), FLAT_CLEN);
  for (uint32_t l : litlen) w->Code(l, 4);
  for (uint32_t l : dist) w->Code(l, 4);
}

// Literal/length lengths: 256 literals at 9 bits would oversubscribe, so:
// literals 0..255 at 8 bits except 'a' and 'b' at 9, 256 and 257 at 9.
std::vector<uint32_t> LitlenLengths() {
  std::vector<uint32_t> l(258, 8);
  l['a'] = l['b'] = 9;
  l[256] = l[257] = 9;
  return l;
}
// Their codes: 254 8-bit codes come first, then the 9-bit ones in order.
const uint32_t LITERAL_A = 0x1FC;
const uint32_t END_CODE = 0x1FE;
const uint32_t LENGTH_3 = 0x1FF;

struct FaultCase {
  const char* name;
  Bytes stream;
  uint32_t limit;
  uint32_t expected;
};

std::vector<FaultCase> FaultCases() {
  std::vector<FaultCase> cases;
  auto add = [&](const char* name, const BitWriter& w, uint32_t expected, uint32_t limit = 1000) {
    cases.push_back({name, w.bytes, limit, expected});
  };
  BitWriter w;
  w.Bits(1, 1), w.Bits(3, 2);
  add("BlockType3", w, INFLATE_ERR_BLOCK_TYPE);

  w = {};
  w.Bits(1, 1), w.Bits(0, 2), w.Bits(0, 5), w.Bits(5, 16), w.Bits(0, 16);
  add("StoredLengthMismatch", w, INFLATE_ERR_STORED_LENGTH);

  w = {};
  w.DynamicHeader(30, 0, FLAT_CLEN);
  add("TooManyLengthCodes", w, INFLATE_ERR_TABLE_COUNTS);
  w = {};
  w.DynamicHeader(0, 30, FLAT_CLEN);
  add("TooManyDistanceCodes", w, INFLATE_ERR_TABLE_COUNTS);

  w = {};
  w.DynamicHeader(0, 0, {1, 1, 1, 0});
  add("OversubscribedCodeLengthCode", w, INFLATE_ERR_CODES_OVERSUBSCRIBED);
  w = {};
  w.DynamicHeader(0, 0, {2, 2, 2, 0});
  add("IncompleteCodeLengthCode", w, INFLATE_ERR_CODES_INCOMPLETE);
  w = {};
  w.DynamicHeader(0, 0, {1, 0, 0, 0});
  add("SingleCodeLengthCode", w, INFLATE_ERR_CODES_INCOMPLETE);

  std::vector<uint32_t> over = LitlenLengths();
  over['c'] = 7;
  w = {};
  DynamicBlock(&w, over, {1, 1});
  add("OversubscribedLiteralCodes", w, INFLATE_ERR_CODES_OVERSUBSCRIBED);
  std::vector<uint32_t> under = LitlenLengths();
  under['c'] = 9;
  w = {};
  DynamicBlock(&w, under, {1, 1});
  add("IncompleteLiteralCodes", w, INFLATE_ERR_CODES_INCOMPLETE);
  w = {};
  DynamicBlock(&w, LitlenLengths(), {2, 2, 2});
  add("IncompleteDistanceCodes", w, INFLATE_ERR_CODES_INCOMPLETE);
  std::vector<uint32_t> noEnd(258, 8);  // complete without 256 and 257
  noEnd[256] = noEnd[257] = 0;
  w = {};
  DynamicBlock(&w, noEnd, {1, 1});
  add("NoEndOfBlockCode", w, INFLATE_ERR_NO_END_CODE);

  // Code length code with 16, 17, 18 and 0 at 2 bits each: 0 is 00,
  // 16 is 01, 17 is 10, 18 is 11.
  const std::vector<uint32_t> repeats = {2, 2, 2, 2};
  w = {};
  w.DynamicHeader(0, 0, repeats);
  w.Code(1, 2), w.Bits(0, 2);  // 16: repeat the previous length, of which there is none
  add("RepeatWithoutLength", w, INFLATE_ERR_REPEAT_NO_LENGTH);
  w = {};
  w.DynamicHeader(0, 0, repeats);
  w.Code(3, 2), w.Bits(127, 7);  // 18: 138 zeros
  w.Code(3, 2), w.Bits(127, 7);  // 138 more: 276 of 258
  add("RepeatPastTheLengths", w, INFLATE_ERR_LENGTHS_OVERRUN);

  // A single one-bit distance code is taken; its unused pattern is not.
  w = {};
  DynamicBlock(&w, LitlenLengths(), {1});
  w.Code(LITERAL_A, 9), w.Code(LITERAL_A + 1, 9), w.Code(LENGTH_3, 9);
  w.Code(1, 1), w.Bits(0, 16);  // the unused distance pattern
  add("UnusedDistancePattern", w, INFLATE_ERR_INVALID_CODE);

  w = {};
  w.Bits(1, 1), w.Bits(1, 2), w.Fixed(286);
  add("LengthSymbol286", w, INFLATE_ERR_INVALID_SYMBOL);
  w = {};
  w.Bits(1, 1), w.Bits(1, 2), w.Fixed('a'), w.Fixed(257), w.Code(30, 5);
  add("DistanceSymbol30", w, INFLATE_ERR_INVALID_SYMBOL);
  w = {};
  w.Bits(1, 1), w.Bits(1, 2), w.Fixed('a'), w.Fixed(257), w.Code(1, 5);
  add("DistanceBeforeTheStart", w, INFLATE_ERR_DISTANCE_START);
  w = {};
  w.Bits(1, 1), w.Bits(1, 2), w.Fixed('a'), w.Fixed(257), w.Code(26, 5), w.Bits(0, 12);
  add("DistanceBeyondTheWindow", w, INFLATE_ERR_DISTANCE_WINDOW, 100000);

  w = {};
  w.Bits(1, 1), w.Bits(1, 2), w.Fixed('a'), w.Fixed('b'), w.Fixed(256);
  add("LiteralPastTheLimit", w, INFLATE_ERR_OUTPUT_LIMIT, 1);
  w = {};
  w.Bits(1, 1), w.Bits(1, 2), w.Fixed('a'), w.Fixed(258), w.Code(0, 5), w.Fixed(256);
  add("MatchPastTheLimit", w, INFLATE_ERR_OUTPUT_LIMIT, 4);
  w = {};
  w.Bits(1, 1), w.Bits(0, 2), w.Bits(0, 5), w.Bits(3, 16), w.Bits(0xFFFC, 16), w.Bits(0x636261, 24);
  add("StoredPastTheLimit", w, INFLATE_ERR_OUTPUT_LIMIT, 2);

  w = {};
  w.Bits(1, 1), w.Bits(1, 2), w.Fixed('a'), w.Fixed(256), w.Bits(0, 8);
  add("ByteAfterTheFinalBlock", w, INFLATE_ERR_TRAILING_INPUT);
  w = {};
  w.Bits(1, 1), w.Bits(1, 2), w.Fixed('a');
  add("NoEndOfBlock", w, INFLATE_ERR_TRUNCATED);
  w = {};
  w.Bits(0, 1), w.Bits(1, 2), w.Fixed('a'), w.Fixed(256);
  add("NoFinalBlock", w, INFLATE_ERR_TRUNCATED);
  return cases;
}

TEST(Faults, EachEndsInItsOwnStatusWhateverThePieceSize) {
  for (const FaultCase& c : FaultCases()) {
    for (size_t piece : {size_t(1), size_t(1024)}) {
      Outcome o = InflateAll(c.stream, piece, c.limit);
      EXPECT_EQ(o.status, c.expected) << c.name << " in pieces of " << piece;
      EXPECT_LE(o.output.size(), c.limit) << c.name;
      // The fault stays.
      EXPECT_EQ(Inflate::Finish(), c.expected) << c.name;
      if (c.expected != INFLATE_ERR_TRUNCATED) {
        EXPECT_EQ(Inflate::Run(), c.expected) << c.name;
      }
    }
  }
}

// The hand-made streams above are faulty only where they mean to be: the
// same writer makes a stream that decodes.
TEST(Faults, TheWriterMakesValidStreams) {
  BitWriter w;
  DynamicBlock(&w, LitlenLengths(), {1, 1});
  w.Code(LITERAL_A, 9), w.Code(LITERAL_A + 1, 9), w.Code(LENGTH_3, 9), w.Code(1, 1), w.Code(END_CODE, 9);
  Outcome o = InflateAll(w.bytes, 1024, 1000);
  EXPECT_EQ(o.status, INFLATE_DONE);
  EXPECT_EQ(std::string(o.output.begin(), o.output.end()), "ababa");
}

TEST(Faults, InputAfterTheFinalBlockInALaterPiece) {
  Bytes data = Repetitive(5000);
  Bytes stream = Compress(data, {6}, Z_DEFAULT_STRATEGY);
  Inflate::Begin(uint32_t(data.size()));
  Inflate::Supply(stream.data(), uint32_t(stream.size()));
  Consumer c = {{}, 1000};
  ASSERT_EQ(RunAll(&c), INFLATE_DONE);
  uint8_t extra = 0;
  Inflate::Supply(&extra, 1);
  EXPECT_EQ(Inflate::Run(), INFLATE_ERR_TRAILING_INPUT);
  EXPECT_EQ(Inflate::Finish(), INFLATE_ERR_TRAILING_INPUT);
}

TEST(Faults, OutputLimitOneShortOfZlibStreams) {
  Bytes code = Libgcc(40000);
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY}) {
    for (int level : {0, 9}) {
      Bytes stream = Compress(code, {level}, strategy);
      Outcome o = InflateAll(stream, 1024, uint32_t(code.size() - 1));
      EXPECT_EQ(o.status, INFLATE_ERR_OUTPUT_LIMIT) << "level " << level << " strategy " << strategy;
      EXPECT_LT(o.output.size(), code.size());
    }
  }
}

// Every cut of a stream short of its end is reported as cut, with only
// correct output before it.
TEST(Damage, EveryPrefixIsTruncated) {
  Bytes data = Libgcc(6000);
  Bytes stream = Compress(data, {9, 0}, Z_DEFAULT_STRATEGY);
  for (size_t n = 0; n < stream.size(); ++n) {
    Outcome o = InflateAll(Bytes(stream.begin(), stream.begin() + n), 7, uint32_t(data.size()));
    ASSERT_EQ(o.status, INFLATE_ERR_TRUNCATED) << "prefix of " << n;
    ASSERT_TRUE(std::equal(o.output.begin(), o.output.end(), data.begin())) << "prefix of " << n;
  }
}

// DEFLATE carries no check of its own (the flash CRC after programming
// is that check), so a flipped bit may decode to other bytes; it must end
// in a status all the same, within the limit and with pieces in shape. Only
// the last byte's padding bits may flip without changing anything.
TEST(Damage, EveryFlippedBitEndsWithinTheLimit) {
  Bytes data = Repetitive(4000);
  Bytes stream = Compress(data, {9}, Z_DEFAULT_STRATEGY);
  int failures = 0;
  for (size_t bit = 0; bit < stream.size() * 8; ++bit) {
    Bytes bad = stream;
    bad[bit / 8] ^= uint8_t(1u << (bit % 8));
    Outcome o = InflateAll(bad, 1024, uint32_t(data.size()));
    ASSERT_LE(o.output.size(), data.size());
    ASSERT_TRUE(o.windowInShape);
    if (o.status != INFLATE_DONE)
      ++failures;
    else if (o.output == data) {
      EXPECT_EQ(bit / 8, stream.size() - 1) << "bit " << bit << " flipped without effect";
    }
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
