// The flash file formats of the write, verify and read jobs: detection by
// content, each format's data at its addresses, the base and offset, and
// every refusal with the place it names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "image/flash_file.h"
#include "image/srecord_writer.h"
#include "tests/support/scratch_dir.h"

namespace {

using FlashFile::Fault;
using FlashFile::Format;
// Builds small firmware files in memory as S-records, Intel HEX and 32-bit ELF, and checks what
// the FlashFile parser makes of them. The builders work out right checksums themselves and can be
// told to spoil them, so a refused file differs from a good one in a chosen point. Accepted
// content is laid over a window of filler bytes and compared as a whole, which shows stray bytes
// as well as missing ones, while refusals are compared by fault and line. The last tests read back
// files from the program's own writers and, where the build names srec_cat, exchange files with
// that tool in both directions.
typedef std::vector<uint8_t> Bytes;

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// The mask lets callers pass wider values and get the low byte: Hex passes a 16-bit offset such as
// 0x1234 and gets "34", and SRec passes the complement of a whole sum.
std::string HexByte(uint32_t b) {
  char t[3];
  std::snprintf(t, sizeof t, "%02X", b & 0xFF);
  return t;
}

// An S-record of type t (address of addressBytes bytes) with a right
// checksum, plus sumFix added to it.
std::string SRec(char t, uint32_t address, int addressBytes, const Bytes& data, int sumFix = 0) {
  Bytes body;
  // The address goes out highest byte first, cut to addressBytes: 0x012345 in three bytes becomes
  // 01 23 45.
  for (int i = addressBytes - 1; i >= 0; --i) body.push_back(uint8_t(address >> (8 * i)));
  body.insert(body.end(), data.begin(), data.end());
  // The count covers address, data and the checksum byte, hence the + 1, and is itself part of the
  // sum. Four address bytes and 16 data bytes give 21, written "15". It has to fit one byte, so a
  // body may hold at most 254 bytes.
  uint32_t count = uint32_t(body.size() + 1), sum = count;
  std::string s = std::string("S") + t + HexByte(count);
  for (uint8_t b : body) s += HexByte(b), sum += b;
  // The checksum is the ones' complement of the sum's low byte: an S7 record with address 0 sums
  // to 5 and ends in FA. A sumFix of 1 leaves digits and length right, so nothing but the checksum
  // can be refused.
  return s + HexByte(~sum + uint32_t(sumFix)) + "\r\n";
}

// An Intel HEX record with a right checksum, plus sumFix.
std::string Hex(uint8_t type, uint16_t offset, const Bytes& data, int sumFix = 0) {
  uint32_t sum = uint32_t(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
  std::string s = ":" + HexByte(uint32_t(data.size())) + HexByte(offset >> 8) + HexByte(offset) + HexByte(type);
  for (uint8_t b : data) s += HexByte(b), sum += b;
  // Here the checksum is the two's complement, which makes the bytes of a record add up to 0
  // modulo 256: the end record 00 00 00 01 gets FF.
  return s + HexByte(uint32_t(-int32_t(sum)) + uint32_t(sumFix)) + "\n";
}

const std::string HEX_END = ":00000001FF\n";

// A 32-bit ELF file: a header, program headers of (type, paddr, file
// bytes, memsz) and the segments' bytes behind them.
struct Segment {
  uint32_t type;
  // The address at which the tests expect the bytes, before any base is taken off.
  uint32_t paddr;
  Bytes bytes;
  // May be larger than the number of file bytes. The rest is zero-filled memory such as .bss,
  // which has no data in the file and must not reach the flash content.
  uint32_t memsz;
};
Bytes Elf(const std::vector<Segment>& segments, bool big = false, uint8_t elfClass = 1) {
  Bytes f(52, 0);
  f[0] = 0x7F, f[1] = 'E', f[2] = 'L', f[3] = 'F', f[4] = elfClass, f[5] = big ? 2 : 1, f[6] = 1;
  // Takes the value from its lowest byte up and picks the place by byte order: 0x300 in four bytes
  // is 00 03 00 00 in a little-endian file and 00 00 03 00 in a big-endian one.
  auto put = [&](size_t at, uint32_t v, int width) {
    for (int i = 0; i < width; ++i) f[at + size_t(big ? width - 1 - i : i)] = uint8_t(v >> (8 * i));
  };
  // The program header table starts right behind the 52-byte file header, with entries of 32
  // bytes. Header fields not set here stay 0.
  put(28, 52, 4);
  put(42, 32, 2);
  put(44, uint32_t(segments.size()), 2);
  size_t data = 52 + 32 * segments.size();
  // The table gets its full size before the loop, because the loop takes the current end of the
  // file as the next segment's offset. With two segments of 16 bytes the table ends at 116, so the
  // bytes start at 116 and 132.
  f.resize(data, 0);
  for (size_t i = 0; i < segments.size(); ++i) {
    size_t h = 52 + 32 * i;
    put(h, segments[i].type, 4);
    // Has to be stored before this segment's bytes are appended below, or the offset would point
    // behind them.
    put(h + 4, uint32_t(f.size()), 4);
    put(h + 8, 0x20000000 + segments[i].paddr, 4);  // the link address is not where the bytes go
    put(h + 12, segments[i].paddr, 4);
    put(h + 16, uint32_t(segments[i].bytes.size()), 4);
    put(h + 20, segments[i].memsz, 4);
    f.insert(f.end(), segments[i].bytes.begin(), segments[i].bytes.end());
  }
  return f;
}

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  // The term i * 13 repeats after 256 bytes; i >> 7 breaks that repeat, so data moved by 256 bytes
  // differs by 2 in each place.
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 13 + (i >> 7));
  return b;
}

// The file's data laid over a window of 0xEE bytes from 0.
Bytes Laid(const FlashFile::Result& r, uint32_t size) {
  Bytes w(size, 0xEE);
  FlashFile::Overlay(r.content, 0, w.data(), size);
  return w;
}

// Detection gets the bytes and no file name. The raw rows come close to a record format: a colon
// before binary bytes, S1 before plain text, and a colon line with fewer digits than the shortest
// HEX record.
TEST(FlashFileFormats, AreToldByContent) {
  struct Case {
    std::string what;
    Bytes file;
    Format format;
  } cases[] = {
      {"ELF magic", Elf({}), Format::ELF},
      {"Intel HEX", Text(HEX_END), Format::INTEL_HEX},
      {"Intel HEX, lower case", Text(":10010000214601360121470136007efe09d2190140\r\n"), Format::INTEL_HEX},
      {"S-records from S0", Text(SRec('0', 0, 2, Text("hdr"))), Format::SRECORD},
      {"S-records from S1", Text(SRec('1', 0x100, 2, {1, 2})), Format::SRECORD},
      {"binary that starts with a colon", Bytes{':', 0x01, 0x02, 0xFF}, Format::RAW},
      {"binary that starts with S1 and text", Text("S1 is a name\n"), Format::RAW},
      {"a short colon line", Text(":0000\n"), Format::RAW},
      {"empty", Bytes{}, Format::RAW},
      {"ARM code", Bytes{0x00, 0x00, 0xA0, 0xE1}, Format::RAW},
  };
  for (const Case& c : cases) EXPECT_EQ(FlashFile::Detect(c.file), c.format) << c.what;
}

// The HEX row mixes both kinds of base: type 04 with 0x0001 gives 0x10000, so offset 0x0010 lands
// at 0x10010; type 02 with 0x1000 counts in units of 16, so offset 0x0004 lands at 0x10004. The
// records need not come in ascending order.
TEST(FlashFileFormats, EveryFormatPlacesItsDataAtItsAddresses) {
  Bytes a = Pattern(40, 1), b = Pattern(7, 2), c = Pattern(200, 3);
  struct Case {
    std::string what;
    Bytes file;
    // In order: whether an offset is given, the offset for raw data, and the base taken off
    // addresses in the file. 0x400010 less base 0x400000 gives 0x10.
    FlashFile::Placement placement;
    std::vector<std::pair<uint32_t, Bytes>> expected;
  } cases[] = {
      {"raw at 0", a, {}, {{0, a}}},
      {"raw at an offset", a, {true, 0x1234, 0}, {{0x1234, a}}},
      {"S1 S2 S3 with a header, a count and S9",
       Text(SRec('0', 0, 2, Text("x")) + SRec('1', 0x0100, 2, a) + SRec('2', 0x012345, 3, b) +
            SRec('3', 0x00020000, 4, c) + SRec('5', 3, 2, {}) + SRec('9', 0, 2, {})),
       {},
       {{0x100, a}, {0x12345, b}, {0x20000, c}}},
      {"S3 with an S7 and text behind it",
       Text(SRec('3', 0x10, 4, b) + SRec('7', 0, 4, {}) + "garbage\n"),
       {},
       {{0x10, b}}},
      {"S2 less a base, S8", Text(SRec('2', 0x400010, 3, a) + SRec('8', 0, 3, {})), {false, 0, 0x400000}, {{0x10, a}}},
      {"Intel HEX with linear and segment bases",
       Text(Hex(0x04, 0, {0x00, 0x01}) + Hex(0x00, 0x0010, a) + Hex(0x02, 0, {0x10, 0x00}) + Hex(0x00, 0x0004, b) +
            Hex(0x05, 0, {0, 0, 0, 0}) + HEX_END),
       {},
       {{0x10010, a}, {0x10004, b}}},
      {"Intel HEX less a base",
       Text(Hex(0x04, 0, {0x40, 0x00}) + Hex(0x00, 0x0200, b) + HEX_END),
       {false, 0, 0x40000000},
       {{0x200, b}}},
      {"ELF loadable segments at their physical addresses, .bss and notes left out",
       Elf({{1, 0x0, a, 40}, {4, 0x9000, b, 7}, {1, 0x8000, c, 0x1000}, {1, 0x7000, {}, 0x100}}),
       {},
       {{0, a}, {0x8000, c}}},
      {"big-endian ELF", Elf({{1, 0x300, b, 7}}, true), {}, {{0x300, b}}},
  };
  for (const Case& k : cases) {
    FlashFile::Result r = FlashFile::Parse(k.file, k.placement);
    ASSERT_TRUE(r.ok()) << k.what << ": " << FlashFile::Describe(r);
    // The window must reach past the end of each row's data, because std::copy below does not
    // check it. The highest data ends at 0x20000 + 200.
    Bytes want(0x30000, 0xEE);
    uint64_t low = UINT64_MAX, end = 0;
    for (const auto& e : k.expected) {
      std::copy(e.second.begin(), e.second.end(), want.begin() + e.first);
      low = std::min<uint64_t>(low, e.first);
      end = std::max<uint64_t>(end, e.first + e.second.size());
    }
    EXPECT_EQ(Laid(r, uint32_t(want.size())), want) << k.what;
    EXPECT_EQ(FlashFile::Lowest(r.content), low) << k.what;
    EXPECT_EQ(FlashFile::End(r.content), end) << k.what;
    // Ranges are half-open: for 40 bytes at 0 the end is 40, so 0 to 1 touches the data and 40
    // onwards does not.
    EXPECT_TRUE(FlashFile::Touches(r.content, low, low + 1)) << k.what;
    EXPECT_FALSE(FlashFile::Touches(r.content, end, end + 0x100)) << k.what;
  }
}

TEST(FlashFileFormats, RefusalsNameTheirPlace) {
  Bytes d = Pattern(16, 9);
  std::string s3 = SRec('3', 0, 4, d), s7 = SRec('7', 0, 4, {});
  std::string h0 = Hex(0, 0, d);
  struct Case {
    std::string what;
    Bytes file;
    FlashFile::Placement placement;
    Fault fault;
    // Counted from 1, and 0 where the file as a whole is refused. For ELF files it is the number
    // of the program header.
    uint32_t line;
  } cases[] = {
      {"S-record checksum", Text(s3 + SRec('3', 0x10, 4, d, 1) + s7), {}, Fault::CHECKSUM, 2},
      {"S-record not hex", Text(s3 + "S3090000001000G1020304B3\r\n" + s7), {}, Fault::NOT_HEX, 2},
      {"S-record shorter than its count", Text(s3 + "S30900000010010203\r\n" + s7), {}, Fault::LENGTH, 2},
      {"S-record odd digits", Text(s3 + "S3050000001\r\n" + s7), {}, Fault::LENGTH, 2},
      {"S4 record", Text(s3 + SRec('4', 0, 4, d) + s7), {}, Fault::RECORD_TYPE, 2},
      {"S5 count wrong", Text(s3 + SRec('5', 2, 2, {}) + s7), {}, Fault::RECORD_COUNT, 2},
      {"no terminator after data", Text(s3 + s3), {}, Fault::NO_END, 0},
      {"no terminator after a header", Text(SRec('0', 0, 2, {}) + s3), {}, Fault::NO_END, 0},
      {"a count, then data, no terminator",
       Text(s3 + SRec('5', 1, 2, {}) + SRec('3', 0x10, 4, d)),
       {},
       Fault::NO_END,
       0},
      {"S-record overlap", Text(s3 + s3 + s7), {}, Fault::OVERLAP, 2},
      {"S-record overlap on blank lines",
       Text(s3 + "\r\n\r\n" + SRec('3', 0xF, 4, {1, 2}) + s7),
       {},
       Fault::OVERLAP,
       4},
      {"only a header", Text(SRec('0', 0, 2, {}) + s7), {}, Fault::NO_DATA, 0},
      {"below the base",
       Text(SRec('3', 0x40000000, 4, d) + SRec('3', 0x100, 4, d) + s7),
       {false, 0, 0x40000000},
       Fault::BELOW_BASE,
       2},
      {"past 4 GiB", Text(SRec('3', 0xFFFFFFF8, 4, d) + s7), {}, Fault::ADDRESS_RANGE, 1},
      {"--offset with addresses", Text(s3 + s7), {true, 0x100, 0}, Fault::OFFSET_WITH_ADDRESSES, 0},
      {"HEX checksum", Text(h0 + Hex(0, 0x10, d, 1) + HEX_END), {}, Fault::CHECKSUM, 2},
      {"HEX count wrong", Text(h0 + ":1100100000\n" + HEX_END), {}, Fault::LENGTH, 2},
      {"HEX record type 06", Text(h0 + Hex(6, 0, {}) + HEX_END), {}, Fault::RECORD_TYPE, 2},
      {"HEX base of three bytes", Text(Hex(4, 0, {0, 1, 2}) + HEX_END), {}, Fault::LENGTH, 1},
      {"HEX line without colon", Text(h0 + "00000001FF\n" + HEX_END), {}, Fault::RECORD_TYPE, 2},
      {"HEX without end", Text(h0), {}, Fault::NO_END, 0},
      {"HEX overlap", Text(h0 + Hex(0, 0x10, d) + Hex(0, 0x1F, {0}) + HEX_END), {}, Fault::OVERLAP, 3},
      {"ELF of 64 bits", Elf({{1, 0, d, 16}}, false, 2), {}, Fault::ELF_HEADER, 0},
      {"ELF cut short", Bytes{0x7F, 'E', 'L', 'F', 1, 1, 1}, {}, Fault::ELF_HEADER, 0},
      {"ELF overlapping segments", Elf({{1, 0, d, 16}, {1, 8, d, 16}}), {}, Fault::OVERLAP, 2},
      {"empty raw file", Bytes{}, {}, Fault::NO_DATA, 0},
  };
  for (const Case& c : cases) {
    FlashFile::Result r = FlashFile::Parse(c.file, c.placement);
    EXPECT_EQ(int(r.fault), int(c.fault)) << c.what << ": " << FlashFile::Describe(r);
    EXPECT_EQ(r.line, c.line) << c.what;
  }
  // A segment that points past the file's end.
  Bytes elf = Elf({{1, 0, d, 16}, {1, 0x100, d, 16}});
  // The second segment's bytes are the last in the file, so losing one byte leaves the headers
  // whole but puts the segment's end one past the file's.
  elf.resize(elf.size() - 1);
  FlashFile::Result r = FlashFile::Parse(elf, {});
  EXPECT_EQ(int(r.fault), int(Fault::ELF_SEGMENT));
  EXPECT_EQ(FlashFile::Describe(r), "program header 2: a loadable segment lies outside the file");
}

TEST(FlashFileFormats, DataPastTheFlashIsRefusedAtItsFirstRecord) {
  Bytes d = Pattern(16, 4);
  std::string file = SRec('3', 0x70000, 4, d) + SRec('3', 0x90000, 4, d) + SRec('3', 0x7FFF0, 4, {1}) +
                     SRec('3', 0x7FFFC, 4, d) + SRec('7', 0, 4, {});
  FlashFile::Result r = FlashFile::Parse(Text(file), {});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(FlashFile::CheckFits(r, 0x100000).ok());
  FlashFile::Result refused = FlashFile::CheckFits(r, 0x80000);
  EXPECT_EQ(int(refused.fault), int(Fault::OUT_OF_FLASH));
  EXPECT_EQ(refused.line, 2u);
  EXPECT_EQ(FlashFile::Describe(refused), "line 2: the data lies past the end of the flash");
  EXPECT_FALSE(FlashFile::Consecutive(r.content));
}

// What the read job writes, the write job takes back: Intel HEX across
// 64 KiB boundaries and S3 records from an offset.
TEST(FlashFileFormats, WrittenFilesReadBackAtTheirAddresses) {
  // The rows put 64 KiB boundaries inside the data: 0x10002 bytes from 0x1FFFF have one byte
  // before 0x20000 and one from 0x30000 on. The last row ends at exactly 4 GiB, which is why the
  // end is compared in 64 bits.
  struct Case {
    uint32_t address, count;
  } cases[] = {{0, 1}, {0, 0x80000}, {0x100, 33}, {0xFFF0, 0x20}, {0x1FFFF, 0x10002}, {0xFFFFFF00, 0x100}};
  for (const Case& c : cases) {
    Bytes data = Pattern(c.count, uint8_t(c.address));
    for (bool hex : {true, false}) {
      std::string text = hex ? FlashFile::IntelHex(data.data(), c.count, c.address)
                             : SRecordWriter::Format(data.data(), c.count, c.address);
      FlashFile::Result r = FlashFile::Parse(Text(text), {});
      ASSERT_TRUE(r.ok()) << c.address << (hex ? " hex: " : " srec: ") << FlashFile::Describe(r);
      EXPECT_EQ(r.content.format, hex ? Format::INTEL_HEX : Format::SRECORD);
      EXPECT_TRUE(FlashFile::Consecutive(r.content));
      EXPECT_EQ(FlashFile::Lowest(r.content), c.address);
      EXPECT_EQ(FlashFile::End(r.content), uint64_t(c.address) + c.count);
      Bytes back(c.count);
      // The window starts at the data's own address, so data just below 4 GiB needs a buffer of
      // 0x100 bytes and no more.
      FlashFile::Overlay(r.content, c.address, back.data(), c.count);
      EXPECT_EQ(back, data) << c.address;
    }
  }
}

#ifdef SREC_CAT_PATH
// The Intel HEX writer against srec_cat's reader, and srec_cat's S1, S2 and
// Intel HEX output against this reader.
TEST(FlashFileFormats, AgreeWithSrecCat) {
  TestSupport::ScratchDir scratch("flash_file");
  const std::string& dir = scratch.Path();
  Bytes data = Pattern(0x12345, 77);
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // srec_cat opens it.
  std::ofstream(dir + "/in.bin", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
  std::ofstream(dir + "/ours.hex") << FlashFile::IntelHex(data.data(), uint32_t(data.size()), 0x1F000);
  std::string cat = SREC_CAT_PATH;
  // The negative offset moves the data back to 0; a binary file has no addresses, so the gap below
  // 0x1F000 would otherwise become part of it.
  ASSERT_EQ(
      std::system((cat + " " + dir + "/ours.hex -intel -offset -0x1F000 -o " + dir + "/back.bin -binary").c_str()), 0);
  std::ifstream back(dir + "/back.bin", std::ios::binary);
  EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>()), data);
  // S1 addresses end at 64 KiB: that case takes the first 0xFE00 bytes from 0x100.
  struct Case {
    std::string args;
    uint32_t at, count;
    Format format;
  } cases[] = {{"-motorola -address-length=2", 0x100, 0xFE00, Format::SRECORD},
               {"-motorola -address-length=3", 0x2F000, uint32_t(data.size()), Format::SRECORD},
               {"-intel", 0x2F000, uint32_t(data.size()), Format::INTEL_HEX}};
  for (const Case& c : cases) {
    std::string out = dir + "/theirs";
    // srec_cat applies its filters from left to right: the crop picks bytes by their address in
    // the input file, and the offset then moves them.
    std::string command = cat + " " + dir + "/in.bin -binary -crop 0 " + std::to_string(c.count) + " -offset " +
                          std::to_string(c.at) + " -o " + out + " " + c.args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The output name has no extension, so the format can come from the content alone.
    FlashFile::Result r = FlashFile::Load(out, {});
    ASSERT_TRUE(r.ok()) << c.args << ": " << FlashFile::Describe(r);
    EXPECT_EQ(r.content.format, c.format);
    Bytes got(c.count);
    FlashFile::Overlay(r.content, c.at, got.data(), c.count);
    EXPECT_EQ(got, Bytes(data.begin(), data.begin() + c.count)) << c.args;
    EXPECT_EQ(FlashFile::End(r.content), uint64_t(c.at) + c.count) << c.args;
  }
  EXPECT_EQ(int(FlashFile::Load(dir + "/missing", {}).fault), int(Fault::OPEN));
}
#endif

}  // namespace
