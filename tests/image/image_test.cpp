// The S-record reader (every refusal and every accepted variant), the image
// source and the CRC-16.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/firmware_image.h"
#include "image/image_source.h"
#include "tests/support/scratch_dir.h"

namespace {

// Checks the S-record decoder on texts in memory, the loader that reads such files from disk, the
// image source that hands an image out in chunks, and the CRC-16. Texts are put together from
// well-formed records and then damaged in one place, and a refusal is compared by result and line.
// The disk tests write their texts into a scratch directory; around the edge of a read block, the
// in-memory decode of the same text serves as the reference for the loader. The image source and
// the CRC carry a state from chunk to chunk, so those tests depend on the order of their calls.
typedef std::vector<uint8_t> Bytes;

// One well-formed record of type t with the given address and data.
std::string Record(char t, uint32_t address, int addressBytes, const Bytes& data) {
  Bytes body;
  for (int i = addressBytes - 1; i >= 0; --i) body.push_back(uint8_t(address >> (8 * i)));
  body.insert(body.end(), data.begin(), data.end());
  // Counts the checksum byte as well. With four address bytes, 250 data bytes give 255, the most
  // that one byte can hold; longer data would wrap the count.
  uint8_t count = uint8_t(body.size() + 1);
  uint8_t sum = count;
  for (uint8_t b : body) sum = uint8_t(sum + b);
  char hex[4];
  std::string s = "S";
  s += t;
  std::snprintf(hex, sizeof hex, "%02X", count);
  s += hex;
  for (uint8_t b : body) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    s += hex;
  }
  // The cast is needed because ~ works on int: without it the sum 05 would print as FFFFFFFA and
  // not as FA.
  std::snprintf(hex, sizeof hex, "%02X", uint8_t(~sum));
  return s + hex;
}

// Adds CR LF; texts that need LF or no line end at all use Record directly.
std::string S3(uint32_t address, const Bytes& data) {
  return Record('3', address, 4, data) + "\r\n";
}
// Carries no line end, so that a text can stop right at the terminator or go on behind it.
const std::string END = "S70500000000FA";

struct Decoded {
  ImageDiagnosis d;
  Bytes bytes;
};

Decoded Decode(const std::string& text) {
  // Two digits make one byte, so an image never needs more than half the text's length. The extra
  // byte keeps the buffer from being empty for an empty text.
  Bytes out(text.size() / 2 + 1);
  uint32_t length = 0;
  ImageDiagnosis d = DecodeSRecords(text.data(), uint32_t(text.size()), out.data(), &length);
  // A refused text gives no bytes, whatever the decoder had written before it met the fault.
  out.resize(d.result == IMAGE_OK ? length : 0);
  return {d, out};
}

struct AcceptCase {
  const char* what;
  std::string text;
  Bytes image;
};

// Addresses have no say in the image: a byte recorded at 0x1000 comes before those at 0 if its
// record comes first. Count records S5 and S6 must match the data records before them, and nothing
// behind the terminator's line is judged.
TEST(SRecordReader, AcceptsTheFormsRealToolsWrite) {
  const Bytes four = {0x01, 0x02, 0x03, 0x04};
  std::string lower = S3(0, four);
  // Lowers the hex digits but keeps the record letter a capital S.
  for (char& c : lower) c = c == 'S' ? c : char(std::tolower(c));
  const AcceptCase cases[] = {
      {"one record, address ignored", S3(0x12345678, four) + END + "\r\n", four},
      {"records in file order", S3(0x1000, {0xAA}) + S3(0, {0xBB, 0xCC}) + END, {0xAA, 0xBB, 0xCC}},
      {"text after the terminator", S3(0, four) + END + "\r\nGARBAGE\x01\xFF", four},
      {"lower-case hex digits", lower + "S70500000000fa\n", four},
      {"LF line ends", Record('3', 0, 4, four) + "\n" + END + "\n", four},
      {"S0 header", Record('0', 0, 2, {'h', 'd', 'r'}) + "\r\n" + S3(0, four) + END, four},
      {"S5 record count", S3(0, four) + S3(4, four) + Record('5', 2, 2, {}) + "\r\n" + END, {1, 2, 3, 4, 1, 2, 3, 4}},
      {"S6 record count", S3(0, four) + Record('6', 1, 3, {}) + "\n" + END, four},
      {"S7 with a start address", S3(0, four) + Record('7', 0x00400100, 4, {}), four},
      {"terminator without line end at end of file", S3(0, four) + END, four},
      {"data record with no data", S3(0, {}) + S3(0, four) + END, four},
  };
  for (const AcceptCase& c : cases) {
    Decoded r = Decode(c.text);
    EXPECT_EQ(r.d.result, IMAGE_OK) << c.what << ": " << ImageResultName(r.d.result) << " line " << r.d.line;
    EXPECT_EQ(r.bytes, c.image) << c.what;
  }
}

struct RefuseCase {
  const char* what;
  std::string text;
  ImageResult result;
  // The line at which reading stopped, counted from 1. A text that ends where another record was
  // due names the line after the last one: 3 for two good records, 1 for an empty file. It is 0
  // when the text is well formed but holds no data.
  uint32_t line;
};

TEST(SRecordReader, RefusesCorruptAndCutOffFiles) {
  const Bytes four = {0x01, 0x02, 0x03, 0x04};
  // The count is at characters 2 and 3, the address at 4 to 11, the data at 12 to 19 and the
  // checksum at 20 and 21. The bytes add up to 0x13, whose complement is EC.
  std::string good = S3(0, four);  // "S3090000000001020304EC\r\n"
  std::string badSum = good;
  badSum[20] = 'D';  // checksum EC -> ED
  std::string badData = good;
  badData[13] = '2';  // data byte 01 -> 02, checksum unchanged
  std::string nonHex = good;
  nonHex[14] = 'G';
  // In both count texts the checksum does not match either, yet the expected result is the byte
  // count: the length is judged before the sum. A record cut short with no line end behind it is
  // truncated instead.
  std::string countHigh = "S30A0000000001020304EC\r\n";  // count says one byte more
  std::string countLow = "S3080000000001020304EC\r\n";   // count says one byte less
  const RefuseCase cases[] = {
      {"no terminator", good + good, IMAGE_ERR_TRUNCATED, 3},
      {"cut off inside a record", good + "S30900000000010203", IMAGE_ERR_TRUNCATED, 2},
      {"cut off inside the terminator", good + "S705000000", IMAGE_ERR_TRUNCATED, 2},
      {"empty file", "", IMAGE_ERR_TRUNCATED, 1},
      {"wrong checksum", good + badSum + END, IMAGE_ERR_CHECKSUM, 2},
      {"corrupt data byte", badData + END, IMAGE_ERR_CHECKSUM, 1},
      {"wrong terminator checksum", good + "S70500000000FB", IMAGE_ERR_CHECKSUM, 2},
      {"non-hex digit", nonHex + END, IMAGE_ERR_NOT_HEX, 1},
      {"non-hex before the line end", good.substr(0, 22) + " \r\n" + END, IMAGE_ERR_NOT_HEX, 1},
      {"byte count too high", countHigh + END, IMAGE_ERR_BYTE_COUNT, 1},
      {"byte count too low", countLow + END, IMAGE_ERR_BYTE_COUNT, 1},
      {"byte count below the address", "S30300FC\r\n" + END, IMAGE_ERR_BYTE_COUNT, 1},
      {"terminator with data", good + Record('7', 0, 4, {0x00}), IMAGE_ERR_BYTE_COUNT, 2},
      {"S1 data record", Record('1', 0, 2, four) + "\r\n" + END, IMAGE_ERR_RECORD_TYPE, 1},
      {"S9 terminator", good + Record('9', 0, 2, {}), IMAGE_ERR_RECORD_TYPE, 2},
      {"blank line", good + "\r\n" + END, IMAGE_ERR_RECORD_TYPE, 2},
      {"S5 count off by one", good + Record('5', 2, 2, {}) + "\r\n" + END, IMAGE_ERR_RECORD_COUNT, 2},
      {"only a terminator", END + "\r\n", IMAGE_ERR_NO_DATA, 0},
  };
  for (const RefuseCase& c : cases) {
    Decoded r = Decode(c.text);
    EXPECT_EQ(r.d.result, c.result) << c.what << ": got " << ImageResultName(r.d.result);
    EXPECT_EQ(r.d.line, c.line) << c.what;
  }
}

class FirmwareFile : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_.File(name);
    // Binary mode keeps CR LF and NUL bytes as given. The temporary stream is closed at the end of
    // the statement, so the loader finds the whole file; a name used again replaces the old file.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  TestSupport::ScratchDir dir_{"image"};
};

TEST_F(FirmwareFile, LoadsTheWholeFileAndRefusesAMissingOne) {
  FirmwareImage image;
  EXPECT_EQ(LoadFirmwareImage((dir_.File("missing.s")).c_str(), &image).result, IMAGE_ERR_OPEN);
  EXPECT_EQ(image.length, 0u);
  // A directory is expected to fail as unreadable, not as missing.
  EXPECT_EQ(LoadFirmwareImage(dir_.Path().c_str(), &image).result, IMAGE_ERR_READ);
  // A file too large for a 32-bit count with room for its text buffer is
  // refused before anything is read (a sparse file: no disk space used).
  for (off_t size : {off_t(0xFFFFFFFF), off_t(0x100000000)}) {
    std::string huge = Write("huge.s", "");
    ASSERT_EQ(truncate(huge.c_str(), size), 0);
    EXPECT_EQ(LoadFirmwareImage(huge.c_str(), &image).result, IMAGE_ERR_READ) << size;
  }

  Bytes data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31);
  std::string text;
  // The data size must stay a multiple of 250, since the end of each slice is not limited: 5000
  // bytes make 20 records.
  for (size_t at = 0; at < data.size(); at += 250)
    text += S3(uint32_t(at), Bytes(data.begin() + at, data.begin() + at + 250));
  ImageDiagnosis d = LoadFirmwareImage(Write("fw.s", text + END + "\r\n").c_str(), &image);
  ASSERT_EQ(d.result, IMAGE_OK);
  EXPECT_EQ(Bytes(image.bytes, image.bytes + image.length), data);

  // The cut takes the end of the last record, and no terminator was added. The image still holds
  // the previous load here, so the null pointer below shows that a refusal drops the old bytes.
  d = LoadFirmwareImage(Write("cut.s", text.substr(0, text.size() - 30)).c_str(), &image);
  EXPECT_EQ(d.result, IMAGE_ERR_TRUNCATED);
  EXPECT_EQ(image.bytes, nullptr);
}

// The file is read in blocks of 1 MiB. Files of over 1 MiB of the longest
// records, shifted by a header record of every length (LF or CR LF), put
// the block end at every point of a record: each loads whole. A fault or
// a cut around the block end is found at the same line with the same
// result as in a decode of the whole text.
TEST_F(FirmwareFile, RecordsAcrossTheReadBlocks) {
  const size_t block = 1u << 20;
  Bytes data;
  std::string records;
  // A record takes 516 characters with its line end, so the loop stops after 2035 of them. The
  // 1000 characters beyond the block keep its end among data records for each shift below.
  for (uint32_t i = 0; records.size() < block + 1000; ++i) {
    Bytes record(250);
    // The bytes depend on the record number, so a record lost or read twice at the block end
    // changes the image.
    for (size_t k = 0; k < record.size(); ++k) record[k] = uint8_t(i * 13 + k * 7);
    records += S3(uint32_t(data.size()), record);
    data.insert(data.end(), record.begin(), record.end());
  }
  records += END + "\r\n";
  FirmwareImage image;
  // Each step moves the records by 18 characters, from 11 to 497 with LF, and CR LF adds one more.
  for (size_t header = 0; header < 250; header += 9) {
    for (const char* lineEnd : {"\n", "\r\n"}) {
      std::string text = Record('0', 0, 2, Bytes(header, 'h')) + lineEnd + records;
      ASSERT_EQ(LoadFirmwareImage(Write("big.s", text).c_str(), &image).result, IMAGE_OK) << header;
      // Compared as a plain condition, so that a failure does not print half a megabyte of bytes.
      ASSERT_TRUE(Bytes(image.bytes, image.bytes + image.length) == data) << header;
    }
  }

  // Covers a little more than one 516-character record on either side of the block end.
  for (size_t at = block - 530; at < block + 530; at += 11) {
    std::string bad = records;
    // A changed line feed joins two records into one line; elsewhere G is neither a hex digit nor
    // a record letter. Either way the text can no longer be accepted.
    bad[at] = bad[at] == '\n' ? 'S' : 'G';
    for (const std::string& faulty : {bad, records.substr(0, at)}) {
      Decoded whole = Decode(faulty);
      ImageDiagnosis d = LoadFirmwareImage(Write("bad.s", faulty).c_str(), &image);
      EXPECT_EQ(d.result, whole.d.result) << "at " << at << ": " << ImageResultName(d.result);
      EXPECT_EQ(d.line, whole.d.line) << "at " << at;
      // Without this check, loader and reference could agree on accepting a damaged file.
      EXPECT_NE(d.result, IMAGE_OK) << "at " << at;
    }
  }
}

// The image ends at the terminator whatever follows it; asked for, the
// text after it is found by line, and a data record there (a second
// firmware file joined on) is told apart from other text.
TEST_F(FirmwareFile, WhatFollowsTheTerminatorIsFoundButNeverProgrammed) {
  const Bytes data = {1, 2, 3, 4};
  const std::string file = S3(0, data) + END;  // the terminator on line 2
  const std::string junkPast1MiB = std::string(1u << 20, '#') + "\n" + S3(0, data);
  struct TrailerCase {
    const char* what;
    std::string after;
    // The first line with text behind the terminator, or 0. Blanks, tabs and line ends do not
    // count as text, but NUL bytes do.
    uint32_t textLine;
    // The first line that holds a data record, in capitals or not, or 0. It can come later than
    // textLine, when comments or junk stand in between.
    uint32_t dataLine;
  };
  const TrailerCase cases[] = {
      {"the file ends at the terminator", "", 0, 0},
      {"a line end", "\r\n", 0, 0},
      {"blank lines and blanks", "\r\n\r\n \t\n\n", 0, 0},
      {"junk on the terminator's line", "junk\r\n", 2, 0},
      {"NUL bytes on the next line", std::string("\r\n\0\0\0", 5), 3, 0},
      {"a second file joined on", "\r\n" + S3(0, {9, 9}) + END + "\r\n", 3, 3},
      {"lower-case records after a blank line", "\n\ns3070000000009090000\n", 4, 4},
      {"an S1 record after comments", "\n# note\nS1050000090900\n", 3, 4},
      {"S9 and S5 records are no data", "\nS9030000FC\nS5030001FB\n", 3, 0},
      {"data after more than a read block of junk", "\n" + junkPast1MiB, 3, 4},
  };
  for (const TrailerCase& c : cases) {
    std::string path = Write("joined.s", file + c.after);
    FirmwareImage image;
    // Starts from values no row expects, so an expected 0 proves that the loader wrote it.
    ImageTrailer trailer = {99, 99};
    ASSERT_EQ(LoadFirmwareImage(path.c_str(), &image, &trailer).result, IMAGE_OK) << c.what;
    EXPECT_EQ(Bytes(image.bytes, image.bytes + image.length), data) << c.what;
    EXPECT_EQ(trailer.textLine, c.textLine) << c.what;
    EXPECT_EQ(trailer.dataLine, c.dataLine) << c.what;
    ASSERT_EQ(LoadFirmwareImage(path.c_str(), &image).result, IMAGE_OK) << c.what;
    EXPECT_EQ(Bytes(image.bytes, image.bytes + image.length), data) << c.what;
  }
}

// srec_cat writes S0, S3 records, S5 and S7 with LF line ends; the reader
// takes that file, its CR LF form and its lower-case form alike.
TEST_F(FirmwareFile, ReadsWhatSrecCatWrites) {
#ifndef SREC_CAT_PATH
  GTEST_SKIP() << "srec_cat is not installed";
#else
  Bytes data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 5);
  std::string bin = Write("fw.bin", std::string(data.begin(), data.end()));
  std::string out = dir_.File("fw.s");
  // An address length of 4 makes srec_cat write S3 records; its shorter forms use S1 or S2, and
  // this reader refuses S1.
  std::string cmd = std::string(SREC_CAT_PATH) + " '" + bin + "' -binary -o '" + out +
                    "' -motorola -address-length=4 -execution-start-address=0 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::stringstream ss;
  ss << std::ifstream(out, std::ios::binary).rdbuf();
  std::string lf = ss.str();
  // Makes sure that the file really contains the header and count records which the variants are
  // meant to cover.
  ASSERT_NE(lf.find("S0"), std::string::npos);
  ASSERT_NE(lf.find("S5"), std::string::npos);
  std::string crlf, lower = lf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (char& c : lower) c = char(std::tolower(c));
  // No hex digit is an s, so this restores just the letter at the start of each record.
  for (char& c : lower) c = c == 's' ? 'S' : c;
  for (const std::string& text : {lf, crlf, lower}) {
    FirmwareImage image;
    ImageDiagnosis d = LoadFirmwareImage(Write("variant.s", text).c_str(), &image);
    ASSERT_EQ(d.result, IMAGE_OK) << ImageResultName(d.result) << " line " << d.line;
    EXPECT_EQ(Bytes(image.bytes, image.bytes + image.length), data);
  }
#endif
}

TEST(ImageSourceTest, ChunksGiveTheImageInOrderAndNeverReadPastIt) {
  // One byte more than a chunk of 4096, which leaves a last read of a single byte.
  Bytes image(4097);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i ^ (i >> 8));
  uint32_t length = 0;
  ASSERT_EQ(ImageSource::Open(image.data(), uint32_t(image.size()), &length), 0u);
  EXPECT_EQ(length, 4097u);
  Bytes out(4097, 0);
  EXPECT_EQ(ImageSource::Read(out.data(), 4096), 0u);
  // Asking for more than is left fails as a whole and uses nothing up: the next read still gets
  // the last byte.
  EXPECT_EQ(ImageSource::Read(out.data() + 4096, 2), 1u);  // one byte remains
  EXPECT_EQ(ImageSource::Read(out.data() + 4096, 1), 0u);
  EXPECT_EQ(out, image);
  EXPECT_EQ(ImageSource::Read(out.data(), 1), 1u);
}

TEST(Crc16Test, IsCrc16Modbus) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(Crc16::Update(check, 9, 0xFFFF), 0x4B37);
  // No input returns the starting value unchanged.
  EXPECT_EQ(Crc16::Update(check, 0, 0xFFFF), 0xFFFF);
  // From 0, one byte b gives table entry b.
  const uint16_t firstEntries[] = {0x0000, 0xC0C1, 0xC181, 0x0140};
  for (uint8_t b = 0; b < 4; ++b) EXPECT_EQ(Crc16::Update(&b, 1, 0), firstEntries[b]);
  uint8_t last = 0xFF;
  EXPECT_EQ(Crc16::Update(&last, 1, 0), 0x4040);
}

TEST(Crc16Test, ChunkByChunkEqualsOnePass) {
  Bytes image(10000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 131 + (i >> 7));
  uint16_t whole = Crc16::Update(image.data(), uint32_t(image.size()), 0xFFFF);
  uint16_t chunked = 0xFFFF;
  // The result of one chunk is the start value of the next, here for chunks of 4096, 4096 and 1808
  // bytes.
  for (size_t at = 0; at < image.size(); at += 4096) {
    uint32_t k = uint32_t(std::min<size_t>(4096, image.size() - at));
    chunked = Crc16::Update(image.data() + at, k, chunked);
  }
  EXPECT_EQ(chunked, whole);
  EXPECT_NE(whole, 0xFFFF);
}

}  // namespace
