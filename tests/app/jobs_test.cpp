// The jobs besides the update (info, read, verify, erase), the update's
// summary and the JSON report: the gps-fw-update program, with the loader
// and agent it carries, against the emulated chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/firmware_image.h"
#include "protocol/protocol.h"
#include "sim/chip_sim.h"
#include "tests/app/board_fixture.h"

namespace {

using nlohmann::json;

// 512 KiB, the range an update erases whatever the size of the image. On the AM29LV800BB that is
// its first 11 sectors: 16 + 8 + 8 + 32 + 7 x 64 KiB.
const uint32_t ERASE_LIMIT = 0x80000;
const uint32_t K = 1024;

// The whole of stdout as one JSON object; a parse failure fails the test.
json Report(const RunResult& r) {
  // With the last argument false, a parse error gives a discarded value instead of an exception.
  // The expectation then records the failure, and the empty object lets the caller go on reading
  // keys with [] from a non-const json, each of them null.
  json j = json::parse(r.output, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << "stdout is not one JSON object:\n" << r.output << "\nstderr:\n" << r.errors;
  return j.is_discarded() ? json::object() : j;
}

// Flash content: the image from offset 0, then fill up to size bytes.
Bytes Content(const Bytes& image, size_t size, uint8_t fill) {
  // The image must not be longer than size: std::copy does not check the room in b. With a
  // 51203-byte image and a size of 1 MiB, the fill starts at offset 51203.
  Bytes b(size, fill);
  std::copy(image.begin(), image.end(), b.begin());
  return b;
}

// ---- info -----------------------------------------------------------------

struct InfoCase {
  const char* name;
  const char* part;
  // 16 for one device; 32 for two devices interleaved, which doubles the flash size and the bytes
  // of each sector but not the number of sectors.
  int busWidth;
  // What the part's datasheet says.
  const char* maker;
  const char* deviceId;
  const char* makerId;
  // The size of one device, so the test multiplies it by busWidth / 16 to get the whole flash.
  uint32_t chipBytes;
  const char* commandSet;
  uint16_t flags;
  std::vector<std::pair<uint32_t, uint32_t>> regions;  // sectors x bytes
  const char* partLine;                                // as info shows it
  const char* sectorsLine;
};

// In each case the regions add up to chipBytes: for Bus16, 16 + 2 x 8 + 32 + 15 x 64 = 1024 KiB.
// The partLine need not be the "Part:" line; the cases take a different line of the human text
// each, so that between them they cover part, size and command set.
const InfoCase INFO_CASES[] = {
    {"Bus16",
     "AM29LV800BB",
     16,
     "AMD",
     "0x225B",
     "0x0001",
     1024 * K,
     "A",
     PART_ERASE_SUSPEND,
     {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {15, 64 * K}},
     "Part:         AM29LV800BB by AMD, device id 0x225B, maker id 0x0001",
     "Sectors:      1 x 16 KiB, 2 x 8 KiB, 1 x 32 KiB, 15 x 64 KiB per device (19 sectors)"},
    {"Bus32",
     "AM29LV160DB",
     32,
     "AMD",
     "0x2249",
     "0x0001",
     2048 * K,
     "A",
     PART_ERASE_SUSPEND,
     {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {31, 64 * K}},
     "Size:         2 MiB per device; 32-bit bus, 2 devices interleaved: 4 MiB",
     "Sectors:      1 x 16 KiB, 2 x 8 KiB, 1 x 32 KiB, 31 x 64 KiB per device (35 sectors)"},
    {"StatusRegisterPart",
     "28F800C3B",
     16,
     "INTEL",
     "0x88C1",
     "0x0089",
     1024 * K,
     "I",
     PART_ERASE_SUSPEND | PART_BLOCK_LOCK,
     {{8, 8 * K}, {15, 64 * K}},
     "Command set:  I (status register), flags: erase-suspend, block-lock",
     "Sectors:      8 x 8 KiB, 15 x 64 KiB per device (23 sectors)"},
};

class Info : public ::testing::TestWithParam<InfoCase> {};

// One run of info gives both forms that are checked: the JSON on standard output, field by field,
// and the human text on standard error.
TEST_P(Info, ShowsThePartAsItsDatasheetSays) {
  const InfoCase& c = GetParam();
  Board board(c.part, c.busWidth);
  // A GPS control command that prints: not onto the JSON's standard output.
  std::string control = board.Path("gps-control");
  // The script echoes its argument, so the two expectations below show that it was called with 1
  // and with 0 and that its output went to standard error. On standard output the same lines would
  // make Report fail to parse.
  WriteFile(control, "#!/bin/sh\necho \"gps mode $1\"\n");
  // The script is run as a program of its own, which needs the execute bit.
  chmod(control.c_str(), 0755);
  RunResult r = board.Run({"info", "--json", "--gps-control", control});
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_NE(r.errors.find("gps mode 1\n"), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find("gps mode 0\n"), std::string::npos) << r.errors;
  json j = Report(r);
  EXPECT_EQ(j["job"], "info");
  EXPECT_EQ(j["result"], "ok");
  // Reading an absent key of a non-const json gives null, so this holds for a step that is null
  // and for a report without one.
  EXPECT_EQ(j["step"], nullptr);
  EXPECT_EQ(j["chip"]["familyId"], 0x30);
  EXPECT_EQ(j["chip"]["referenceClockHz"], 26000000);
  EXPECT_EQ(j["agentVersion"], "2.0");
  // Through a const json, [] does not add an absent key as it does on j, so the keys read from p
  // have to be in the report.
  const json& p = j["part"];
  EXPECT_EQ(p["name"], c.part);
  EXPECT_EQ(p["maker"], c.maker);
  EXPECT_EQ(p["deviceId"], c.deviceId);
  EXPECT_EQ(p["makerId"], c.makerId);
  EXPECT_EQ(p["chipBytes"], c.chipBytes);
  EXPECT_EQ(p["busWidth"], c.busWidth);
  EXPECT_EQ(p["commandSet"], c.commandSet);
  EXPECT_EQ(p["flags"], c.flags);
  // Fatal, because the loop indexes the reported regions by the expected count.
  ASSERT_EQ(p["regions"].size(), c.regions.size());
  uint32_t sectors = 0;
  for (size_t i = 0; i < c.regions.size(); ++i) {
    EXPECT_EQ(p["regions"][i]["sectors"], c.regions[i].first) << i;
    EXPECT_EQ(p["regions"][i]["sectorBytes"], c.regions[i].second) << i;
    sectors += c.regions[i].first;
  }
  // For Bus32 this is 2 MiB x 2 = 4 MiB. The sector count on the next line is not doubled: a
  // sector of each device together make one sector of the bus, so it stays at 35.
  EXPECT_EQ(j["sizes"]["flashBytes"], c.chipBytes * (c.busWidth / 16));
  EXPECT_EQ(j["sizes"]["sectorCount"], sectors);
  // The board was given no content, so its flash is expected to be erased.
  EXPECT_EQ(j["blank"]["blank"], true);
  // The human text is on standard error alone.
  EXPECT_NE(r.errors.find(c.partLine), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find(c.sectorsLine), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find("Clock:        26.0000 MHz reference, found by the strap selector"), std::string::npos)
      << r.errors;
}

// The generator puts the case's name into the test's name, as in
// Jobs/Info.ShowsThePartAsItsDatasheetSays/Bus16. GoogleTest wants these names unique within the
// suite and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Jobs, Info, ::testing::ValuesIn(INFO_CASES),
                         [](const ::testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.name); });

// ---- read -----------------------------------------------------------------

struct ReadCase {
  const char* name;
  const char* part;
  int busWidth;
  // The suffix goes with the form expected in the file: .bin and .BIN with raw bytes, .srec and .S
  // with S-records.
  const char* file;
  uint32_t offset;  // given as --offset when not 0
  // Offset plus length must stay within the 64 KiB image of the test, from which the expected
  // bytes are cut. The case with an offset ends at 4660 + 5000 = 9660.
  uint32_t length;
  bool records;  // the file holds S-records
};

const ReadCase READ_CASES[] = {
    {"RawBus16", "AM29LV800BB", 16, "flash.bin", 0, 40 * K, false},
    {"RawFromAnOffset", "28F800C3B", 16, "part.BIN", 0x1234, 5000, false},
    {"SRecordsBus32", "AM29LV160DB", 32, "flash.srec", 0, 40 * K, true},
    {"SRecordsDotS", "AM29LV800BB", 16, "flash.S", 0, 33 * K + 7, true},
};

class Read : public ::testing::TestWithParam<ReadCase> {};

// The flash is loaded with a known image, part of it is read into a file, and the file, decoded
// first when it holds S-records, must equal the same part of the image.
TEST_P(Read, GivesTheFlashContentInTheFileForm) {
  const ReadCase& c = GetParam();
  Bytes image = TestImage(64 * K);
  Board board(c.part, c.busWidth, Content(image, 64 * K, 0xFF));
  std::vector<std::string> args = {"read", board.Path(c.file), "--length", std::to_string(c.length)};
  // Left out at 0, so those cases also check that a read starts at the beginning of the flash by
  // default.
  if (c.offset) args.insert(args.end(), {"--offset", std::to_string(c.offset)});
  RunResult r = board.Run(args);
  ASSERT_EQ(r.status, 0) << r.errors;
  Bytes wanted(image.begin() + c.offset, image.begin() + c.offset + c.length);
  std::string text = ReadFile(board.Path(c.file));
  Bytes got(text.begin(), text.end());
  if (c.records) {
    // The closing S7 record with address 0: the count 05 covers four address bytes and the
    // checksum, and the checksum is FF - 05 = FA. Its 14 characters and the two line ends around
    // it make the 18 compared, so the file must also end with CR LF.
    EXPECT_EQ(text.substr(text.size() - 18), "\r\nS70500000000FA\r\n");
    // An S-record file spends two hex digits on each data byte, so half the text's size is always
    // room enough for the decoder. The buffer is cut to the decoded length afterwards.
    got.assign(text.size() / 2, 0);
    uint32_t length = 0;
    ImageDiagnosis d = DecodeSRecords(text.data(), uint32_t(text.size()), got.data(), &length);
    ASSERT_EQ(d.result, IMAGE_OK) << ImageResultName(d.result) << " at line " << d.line;
    got.resize(length);
  }
  // Compared as a truth value, so that a failure prints the two sizes and not tens of thousands of
  // bytes.
  EXPECT_TRUE(got == wanted) << "read " << got.size() << " bytes, wanted " << wanted.size();
  // A read that succeeded must leave no file with the added suffix .part beside its result.
  EXPECT_FALSE(Handheld::Exists(board.Path(c.file) + std::string(".part")));
}

INSTANTIATE_TEST_SUITE_P(Jobs, Read, ::testing::ValuesIn(READ_CASES),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// An S-record read-back is a firmware file: an update with the fixed
// sequence writes it to another board, and its summary says what it did.
TEST(ReadBack, IsWrittenAgainByAnUpdate) {
  // 51203 bytes, an odd length, so that the read-back and the update have to keep a size that is
  // no round number.
  Bytes image = TestImage(50 * K + 3);
  Board first("AM29LV800BB", 16, Content(image, 1024 * K, 0xFF));
  std::string file = first.Path("readback.s");
  ASSERT_EQ(first.Run({"read", file, "--length", std::to_string(image.size())}).status, 0);
  // All zeros, the opposite of blank: programming NOR flash only turns ones into zeros, so the
  // image can appear here only if the erase really took place. It is also why wasBlank is expected
  // to be false.
  Board second("AM29LV800BB", 16, Bytes(1024 * K, 0x00));
  RunResult r = second.Run({"--firmware", file, "--yes", "--json", "--full"});
  ASSERT_EQ(r.status, 0) << r.errors;
  Bytes flash = second.Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "the second flash does not hold the image";
  json j = Report(r);
  EXPECT_EQ(j["job"], "update");
  EXPECT_EQ(j["result"], "ok");
  EXPECT_EQ(j["part"]["name"], "AM29LV800BB");
  EXPECT_EQ(j["sizes"]["imageBytes"], image.size());
  EXPECT_EQ(j["sizes"]["programmedBytes"], image.size());
  EXPECT_EQ(j["sizes"]["wasBlank"], false);
  // The erase covers the whole 512 KiB although the image takes up only the first 51203 bytes; the
  // summary line checked below gives the same figure, 524288.
  EXPECT_EQ(j["sizes"]["erasedBytes"], ERASE_LIMIT);
  EXPECT_EQ(j["crc"]["verified"], true);
  EXPECT_EQ(j["crc"]["flash"], ImageCrc(image));
  // An absent phase would read as null, which is not a number, so this also checks that all six
  // are present.
  for (const char* phase : {"connect", "identify", "blankCheck", "erase", "program", "checksum"}) {
    EXPECT_TRUE(j["seconds"][phase].is_number()) << phase;
  }
  EXPECT_NE(r.errors.find("Summary: AM29LV800BB by AMD; 11 sectors (524288 bytes) erased"), std::string::npos)
      << r.errors;
}

// The update's report and summary carry the line figures of the pass as it
// ran: the speed, whether it went compressed, the bytes on the line. A
// periodic image goes compressed unless --no-compress says otherwise.
struct LineReportCase {
  const char* name;
  std::vector<std::string> args;
  uint32_t speed;
  bool compressed;
};

// The first case gives no --speed, so 115200 is the default; the second changes both the speed and
// the compression, so neither reported figure can be a constant.
const LineReportCase LINE_REPORT_CASES[] = {
    {"CompressedByDefault", {}, 115200, true},
    {"PlainAtARaisedSpeed", {"--no-compress", "--speed", "230400"}, 230400, false},
};

class LineReport : public ::testing::TestWithParam<LineReportCase> {};

TEST_P(LineReport, CarriesTheSpeedAndTheBytesOnTheLine) {
  const LineReportCase& c = GetParam();
  Bytes image = TestImage(24 * K);
  Board board("AM29LV800BB", 16);
  WriteFile(board.hh.Firmware(), SRecords(image));
  std::vector<std::string> args = {"--yes", "--json"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  RunResult r = board.Run(args);
  ASSERT_EQ(r.status, 0) << r.errors;
  json j = Report(r);
  EXPECT_EQ(j["speed"], c.speed);
  EXPECT_EQ(j["compressed"], c.compressed);
  uint64_t line = j["sizes"]["lineBytes"];
  EXPECT_EQ(j["sizes"]["programmedBytes"], image.size());
  // Framing makes a plain pass longer than the image, compression shorter.
  EXPECT_EQ(line < image.size(), c.compressed) << line;
  char expected[96];
  // The bytes on the line are rounded up to whole KiB: 24576 gives 24 and 24577 gives 25. The 24
  // of the programmed size is the image's own and has to change along with it.
  std::snprintf(expected, sizeof expected, "Programmed 24 KiB, %u KiB on the line%s.", unsigned((line + 1023) / 1024),
                c.compressed ? " (compressed)" : "");
  EXPECT_NE(r.errors.find(expected), std::string::npos) << r.errors;
  // The CRC is expected as four upper-case hex digits with leading zeros, and the speed as the one
  // asked for or the default.
  std::snprintf(expected, sizeof expected, "bytes programmed at %u baud; CRC 0x%04X verified", c.speed,
                unsigned(ImageCrc(image)));
  EXPECT_NE(r.errors.find(expected), std::string::npos) << r.errors;
  Bytes flash = board.Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "the flash does not hold the image";
}

INSTANTIATE_TEST_SUITE_P(Jobs, LineReport, ::testing::ValuesIn(LINE_REPORT_CASES),
                         [](const ::testing::TestParamInfo<LineReportCase>& info) {
                           return std::string(info.param.name);
                         });

// A job other than the update connects at --speed too.
TEST(Speed, AppliesToTheOtherJobs) {
  // 230400 is not the default, so the report cannot show it unless info took the option.
  Board board("AM29LV800BB", 16);
  RunResult r = board.Run({"info", "--speed", "230400", "--json"});
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(Report(r)["speed"], 230400);
}

// The percentage of a progress line "Reading: P% (N of 40960 bytes..."
// (P and N decimal digits); -1 for any other line.
int TenthPercent(const std::string& line) {
  // Works through the line by position. For "Reading: 10% (4096 of 40960 bytes", at is 9, digits
  // stops at 11, count is 14 and countEnd 18, and the result is 10.
  const std::string label = "Reading: ";
  if (line.compare(0, label.size(), label) != 0) return -1;
  size_t at = label.size(), digits = at;
  while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  // This also turns away the closing line "Reading: done, ...", which has the label but no digits
  // after it.
  if (digits == at || line.compare(digits, 3, "% (") != 0) return -1;
  size_t count = digits + 3, countEnd = count;
  while (countEnd < line.size() && std::isdigit(static_cast<unsigned char>(line[countEnd]))) ++countEnd;
  if (countEnd == count || line.compare(countEnd, 15, " of 40960 bytes") != 0) return -1;
  return std::stoi(line.substr(at, digits - at));
}

// Off a terminal the progress is one line per tenth, on standard error.
TEST(Progress, OffATerminalIsOneLinePerTenth) {
  // The 40 KiB read here are the 40960 bytes that TenthPercent looks for and that the closing line
  // names; a change of the length has to be made in all three places.
  Board board("AM29LV800BB", 16);
  RunResult r = board.Run({"read", board.Path("flash.bin"), "--length", std::to_string(40 * K)});
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output.find("Reading"), std::string::npos) << "progress on standard output";
  std::vector<int> percents;
  std::istringstream lines(r.errors);
  for (std::string line; std::getline(lines, line);) {
    int percent = TenthPercent(line);
    if (percent >= 0) percents.push_back(percent);
  }
  // Comparing the whole list catches a missing, repeated or misplaced tenth. A line at 0% would
  // fail it too, since TenthPercent gives 0 for it and the loop keeps that.
  EXPECT_EQ(percents, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100})) << r.errors;
  EXPECT_NE(r.errors.find("Reading: done, 40960 bytes in"), std::string::npos) << r.errors;
}

// The trace lines without their time stamps, and without the notes that
// only the emulator can write (what its boot ROM and flash did).
std::vector<std::string> TraceTexts(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The text starts five characters after the match, past " ms  ": "7 ms  host>chip  ACK"
    // becomes "host>chip  ACK". Lines without a stamp are dropped, which lets the same function
    // pick the trace out of the other messages on standard error.
    size_t ms = line.find(" ms  ");
    if (ms != std::string::npos && line.compare(ms + 5, 4, "note") != 0) lines.push_back(line.substr(ms + 5));
  }
  return lines;
}

// The host's trace (-v on standard error, --trace in a file) reads exactly
// like the emulator's trace of the same run, line for line.
TEST(Trace, ReadsLikeTheEmulatorsTrace) {
  // A folder apart from the board's own, so that both trace files are still there once the board
  // is gone.
  Handheld files;
  std::string chipTrace = files.root + "/chip.trace";
  std::string hostTrace = files.root + "/host.trace";
  {
    // The board lives only in this inner block, so the emulator's trace is read after the board
    // has been taken down.
    Board board("AM29LV800BB", 16, {}, {}, chipTrace);
    RunResult r = board.Run({"info", "--trace", hostTrace});
    ASSERT_EQ(r.status, 0) << r.errors;
    RunResult v = board.Run({"info", "-v"});
    ASSERT_EQ(v.status, 0) << v.errors;
    EXPECT_EQ(v.output.find("frame"), std::string::npos) << "the trace is not on standard output";
    // The file comes from the first run and standard error from the second. They can be compared
    // because both runs do the same job and TraceTexts removes the times.
    std::vector<std::string> fromFile = TraceTexts(ReadFile(hostTrace));
    EXPECT_EQ(TraceTexts(v.errors), fromFile);
    // Guards the index from the end below and keeps two empty traces from counting as equal.
    ASSERT_GT(fromFile.size(), 20u);
    EXPECT_EQ(fromFile[fromFile.size() - 2], "chip>host  frame CMD_END_CONNECTION reply");
    EXPECT_EQ(fromFile.back(), "host>chip  ACK");
    EXPECT_NE(std::find(fromFile.begin(), fromFile.end(), "host>chip  frame CMD_GET_VERSION"), fromFile.end());
  }
  std::vector<std::string> chip = TraceTexts(ReadFile(chipTrace));
  std::vector<std::string> host = TraceTexts(ReadFile(hostTrace));
  // Fatal, because the comparison below takes the first host.size() lines of chip and would run
  // past its end if there were fewer.
  ASSERT_GE(chip.size(), 2 * host.size());
  // The chip's trace holds both runs; the first is the --trace run.
  EXPECT_EQ(std::vector<std::string>(chip.begin(), chip.begin() + host.size()), host);
}

// Quiet: failures only, and what info finds (its answer).
TEST(Quiet, ShowsFailuresOnly) {
  Board good("AM29LV800BB", 16);
  RunResult r = good.Run({"info", "-q"});
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.errors, "");
  EXPECT_NE(r.output.find("Part:         AM29LV800BB by AMD"), std::string::npos) << r.output;
  // With "ram" as the part, no flash answers the identification, so info fails after it has
  // connected.
  Board none("ram", 16);
  r = none.Run({"info", "-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "");
  // The function's name belongs to the detail that -v adds; the Failure tests run with -v and do
  // expect it.
  EXPECT_EQ(r.errors.find("FlashIdentify"), std::string::npos) << "internals without -v: " << r.errors;
  EXPECT_NE(r.errors.find("failed at identify: no flash part answered on the chip's first chip select; the flash was "
                          "not touched. Try: "),
            std::string::npos)
      << r.errors;
}

// ---- verify ---------------------------------------------------------------

struct VerifyCase {
  const char* name;
  const char* part;
  int busWidth;
  bool stuck;  // a bit sticks at 1 at STUCK_OFFSET
  int exitStatus;
};

// Must lie inside the 30 KiB image, since the test sets the image's byte there: 0x1234 is 4660 of
// 30720.
const uint32_t STUCK_OFFSET = 0x1234;

// A difference ends with status 5, apart from the 1 of the failures in FAILURE_CASES.
const VerifyCase VERIFY_CASES[] = {
    {"PassesBus16", "AM29LV800BB", 16, false, 0},
    {"PassesBus32", "AM29LV160DB", 32, false, 0},
    {"PassesStatusRegisterPart", "28F800C3B", 16, false, 0},
    {"NamesTheStuckBit", "AM29LV800BB", 16, true, 5},
    {"NamesTheStuckBitBus32", "AM29LV160DB", 32, true, 5},
};

class Verify : public ::testing::TestWithParam<VerifyCase> {};

// Both outcomes share the checks of the status and of the image's figures. The passing cases
// return early, and what follows is for the stuck bit only.
TEST_P(Verify, ComparesTheFlashWithTheImage) {
  const VerifyCase& c = GetParam();
  Bytes image = TestImage(30 * K);
  image[STUCK_OFFSET] = 0x40;  // bit 0 clear, so that the stuck bit shows
  ChipSim::Faults faults;
  faults.stuck = c.stuck;
  faults.stuckAddress = STUCK_OFFSET;
  // The byte written as 0x40 reads back as 0x41, so exactly one byte differs from the image.
  faults.stuckMask = 0x0001;
  Board board(c.part, c.busWidth, Content(image, 64 * K, 0xFF), faults);
  WriteFile(board.hh.Firmware(), SRecords(image));
  RunResult r = board.Run({"verify", "--json"});
  // Not fatal, because a failed verify still has a report, and its contents are the point of the
  // stuck cases.
  EXPECT_EQ(r.status, c.exitStatus) << r.errors;
  json j = Report(r);
  EXPECT_EQ(j["crc"]["image"], ImageCrc(image));
  EXPECT_EQ(j["sizes"]["imageBytes"], image.size());
  if (!c.stuck) {
    EXPECT_EQ(j["result"], "ok");
    EXPECT_EQ(j["crc"]["flash"], ImageCrc(image));
    return;
  }
  EXPECT_EQ(j["result"], "failed");
  EXPECT_EQ(j["step"], "verify");
  EXPECT_EQ(j["difference"]["firstOffset"], STUCK_OFFSET);
  EXPECT_EQ(j["difference"]["bytes"], 1);
  EXPECT_NE(j["detail"].get<std::string>().find("first at offset 0x00001234, 1 byte differs"), std::string::npos)
      << j["detail"];
  // Compared only up to STUCK_OFFSET, because the byte there may read differently from the image
  // through the fault.
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + STUCK_OFFSET, board.Flash().begin())) << "verify wrote";
}

INSTANTIATE_TEST_SUITE_P(Jobs, Verify, ::testing::ValuesIn(VERIFY_CASES),
                         [](const ::testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

// ---- erase ----------------------------------------------------------------

struct EraseCase {
  const char* name;
  const char* part;
  int busWidth;
  std::vector<std::string> range;                      // --offset and --length, or none
  // In the order of the report. On a 32-bit bus a sector is twice the size of the device's own.
  std::vector<std::pair<uint32_t, uint32_t>> sectors;  // offset, bytes (bus-wide)
};

// A sector that the range only touches is erased whole. 0x4000 + 0x5000 ends at 36 KiB, inside the
// sector from 32 to 64 KiB, so that one is listed in full. On the 32-bit bus the sectors start at
// 0, 32, 48 and 64 KiB, which puts the single byte at 0x10001 in the fourth, 64 KiB long.
const EraseCase ERASE_CASES[] = {
    {"WhatTheUpdateErases",
     "AM29LV800BB",
     16,
     {},
     {{0, 16 * K},
      {16 * K, 8 * K},
      {24 * K, 8 * K},
      {32 * K, 32 * K},
      {64 * K, 64 * K},
      {128 * K, 64 * K},
      {192 * K, 64 * K},
      {256 * K, 64 * K},
      {320 * K, 64 * K},
      {384 * K, 64 * K},
      {448 * K, 64 * K}}},
    {"TheSectorsARangeTouches",
     "AM29LV800BB",
     16,
     {"--offset", "0x4000", "--length", "0x5000"},
     {{16 * K, 8 * K}, {24 * K, 8 * K}, {32 * K, 32 * K}}},
    {"OneByteOnBus32", "AM29LV160DB", 32, {"--offset", "0x10001", "--length", "1"}, {{64 * K, 64 * K}}},
    {"StatusRegisterPart",
     "28F800C3B",
     16,
     {"--offset", "0x2000", "--length", "0x10000"},
     {{8 * K, 8 * K},
      {16 * K, 8 * K},
      {24 * K, 8 * K},
      {32 * K, 8 * K},
      {40 * K, 8 * K},
      {48 * K, 8 * K},
      {56 * K, 8 * K},
      {64 * K, 64 * K}}},
};

class Erase : public ::testing::TestWithParam<EraseCase> {};

// The list of sectors is checked three ways: in the JSON, in the text on standard error, and
// against the flash itself, where bytes outside the sectors must still be zero.
TEST_P(Erase, LeavesExactlyTheListedSectorsBlank) {
  const EraseCase& c = GetParam();
  // Zeros make an erased byte, 0xFF, stand out from an untouched one. 4096 KiB fills the largest
  // flash among the cases, the 32-bit pair; the 16-bit parts hold 1 MiB.
  Board board(c.part, c.busWidth, Bytes(4096 * K, 0x00));
  std::vector<std::string> args = {"erase", "--yes", "--json"};
  args.insert(args.end(), c.range.begin(), c.range.end());
  RunResult r = board.Run(args);
  ASSERT_EQ(r.status, 0) << r.errors;
  json j = Report(r);
  // Fatal, because the loop reads the reported sectors by the index of the expected ones.
  ASSERT_EQ(j["sectors"].size(), c.sectors.size()) << j["sectors"];
  Bytes flash = board.Flash();
  // Built to the size of the flash as read back, so that the comparison at the end covers all of
  // it, beyond the last listed sector too.
  Bytes wanted(flash.size(), 0x00);
  for (size_t i = 0; i < c.sectors.size(); ++i) {
    EXPECT_EQ(j["sectors"][i]["offset"], c.sectors[i].first) << i;
    EXPECT_EQ(j["sectors"][i]["bytes"], c.sectors[i].second) << i;
    std::fill(wanted.begin() + c.sectors[i].first, wanted.begin() + c.sectors[i].first + c.sectors[i].second, 0xFF);
    char listed[32];
    std::snprintf(listed, sizeof listed, "  0x%08X", c.sectors[i].first);
    EXPECT_NE(r.errors.find(listed), std::string::npos) << r.errors;
  }
  // Finds the first differing byte, so that a failure names one offset instead of printing both
  // buffers; reaching the end means they are equal.
  auto differs = std::mismatch(flash.begin(), flash.end(), wanted.begin());
  EXPECT_TRUE(differs.first == flash.end())
      << "the flash differs at offset 0x" << std::hex << (differs.first - flash.begin());
}

INSTANTIATE_TEST_SUITE_P(Jobs, Erase, ::testing::ValuesIn(ERASE_CASES),
                         [](const ::testing::TestParamInfo<EraseCase>& info) { return std::string(info.param.name); });

// ---- failures in the report -------------------------------------------------

struct FailureCase {
  const char* name;
  const char* part;
  std::vector<std::string> args;
  int exitStatus;
  // A job's step is a word, but the update reports a number, here "5", still as a string.
  const char* step;
  // A part of the message, looked for both in the JSON and on standard error.
  const char* detail;
  bool reachesChip;  // the report names the chip
};

// The range case starts at the last byte of the 1 MiB flash, 1048575, and asks for two, one more
// than there is. The chip is reported there, since its size must be known first, while the absent
// firmware file is noticed before any chip is reached.
const FailureCase FAILURE_CASES[] = {
    {"NoFlashPart", "ram", {"info"}, 1, "identify", "FlashIdentify: agent status FLASH_ERR_NO_FLASH (5)", true},
    {"NoFirmwareFile", "AM29LV800BB", {"verify"}, 1, "firmware file", "IMAGE_ERR_OPEN)", false},
    {"RangeBeyondTheFlash",
     "AM29LV800BB",
     {"read", "out.bin", "--offset", "0xFFFFF", "--length", "2"},
     1,
     "range",
     "does not lie within the 1048576-byte flash",
     true},
    {"UpdateOfNoFlash", "ram", {"--yes"}, 1, "5", "FLASH_ERR_NO_FLASH (5)", true},
};

class Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failure, IsOneJsonObjectNamingTheStep) {
  const FailureCase& c = GetParam();
  Board board(c.part, 16);
  // Step "5" marks the update case, which needs a firmware file to get as far as the flash.
  // Another update case with a different step would need the file as well. The std::string makes
  // this a comparison of text and not of pointers.
  if (std::string(c.step) == "5") WriteFile(board.hh.Firmware(), SRecords(TestImage(4 * K)));
  std::vector<std::string> args = c.args;
  args.push_back("--json");
  args.push_back("-v");  // the detail, with the program's internals, is shown with -v
  RunResult r = board.Run(args);
  EXPECT_EQ(r.status, c.exitStatus) << r.errors;
  json j = Report(r);
  EXPECT_EQ(j["result"], "failed");
  EXPECT_EQ(j["step"], c.step);
  EXPECT_NE(j["detail"].get<std::string>().find(c.detail), std::string::npos) << j["detail"];
  EXPECT_NE(r.errors.find(c.detail), std::string::npos) << r.errors;
  // Unlike [], contains does not add the key it looks for, so the check leaves the report as it
  // was.
  EXPECT_EQ(j.contains("chip"), c.reachesChip);
  // The lookup by JSON pointer falls back to 0 when the report has no chip, so one line serves
  // both kinds of case.
  EXPECT_EQ(j.value("/chip/familyId"_json_pointer, 0), c.reachesChip ? 0x30 : 0);
}

INSTANTIATE_TEST_SUITE_P(Jobs, Failure, ::testing::ValuesIn(FAILURE_CASES),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
