// The update that changes only what differs, the write job and verify by
// CRC-32, through the gps-fw-update program against the emulated chip: the
// flash after an update equals the flash after `--full` byte for byte,
// every file format round-trips through write and read, nothing outside a
// written range changes, and the refusals name their place.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "image/flash_file.h"
#include "image/image_source.h"
#include "image/srecord_writer.h"
#include "sim/chip_sim.h"
#include "tests/app/app_fixture.h"
#include "tests/app/board_fixture.h"
#include "tests/support/emulated_chip.h"
#include "tests/support/seeded_bytes.h"

namespace {

using nlohmann::json;

const uint32_t FLASH_BYTES = 0x100000;  // the emulator's default part, AM29LV800BB
const uint32_t ERASE_LIMIT = 0x80000;
const char SPEED[] = "460800";

// One emulated chip of the default part with old content, the program run
// against it at the test's speed without a prompt.
struct OldBoard : Board {
  explicit OldBoard(const Bytes& content) : Board("AM29LV800BB", 16, content) {}
  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--speed", SPEED, "--yes"});
    return Board::Run(args);
  }
};

json Report(const RunResult& r) {
  json j = json::parse(r.output, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.output << "\n" << r.errors;
  return j.is_discarded() ? json::object() : j;
}

// Flash as a full update of low leaves it over old content: low, 0xFF up
// to the erase limit, old content beyond.
Bytes WithTail(Bytes low, uint32_t seed) {
  low.resize(ERASE_LIMIT, 0xFF);
  Bytes tail = TestSupport::SeededBytes(FLASH_BYTES - ERASE_LIMIT, seed);
  low.insert(low.end(), tail.begin(), tail.end());
  return low;
}

// ---- the update against --full ---------------------------------------------

struct UpdateCase {
  const char* name;
  Bytes old;
  uint32_t compared, erased, programmed;
};

TEST(Reupdate, LeavesTheFlashAsTheFullUpdateDoes) {
  Bytes image = TestImage(0x24000);  // into the first 64 KiB sectors, past a sector end
  Bytes changed = image;
  changed[0x21234] ^= 0x10;
  const UpdateCase cases[] = {
      {"TheSameImageAgain", WithTail(image, 1), 11, 0, 0},
      {"OneSectorChanged", WithTail(changed, 2), 11, 1, 1},
      {"OtherFirmware", TestSupport::SeededBytes(FLASH_BYTES, 3), 11, 11, 6},
      {"BlankFlash", Bytes(FLASH_BYTES, 0xFF), 11, 0, 6},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    OldBoard changing(c.old), full(c.old);
    WriteFile(changing.hh.Firmware(), SRecords(image));
    WriteFile(full.hh.Firmware(), SRecords(image));
    RunResult r = changing.Run({"--json"});
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    RunResult f = full.Run({"--full"});
    ASSERT_EQ(f.status, 0) << f.output;
    EXPECT_TRUE(changing.Flash() == full.Flash());
    json j = Report(r);
    EXPECT_EQ(j["onlyDiffering"], true);
    EXPECT_EQ(j["sizes"]["comparedSectors"], c.compared);
    EXPECT_EQ(j["sizes"]["erasedSectors"], c.erased);
    EXPECT_EQ(j["sizes"]["programmedSectors"], c.programmed);
    EXPECT_EQ(j["crc"]["verified"], true);
    EXPECT_NE(r.errors.find("Update GPS firmware successfully!"), std::string::npos) << r.errors;
  }
}

// An image past the erase limit whose run was cut off there is finished;
// over old content there the sentence names the erase that clears it.
TEST(Reupdate, FinishesItsOwnWritePastTheEraseLimit) {
  Bytes image = TestImage(0x90100);
  Bytes partial = TestSupport::SeededBytes(FLASH_BYTES, 4);
  std::copy(image.begin(), image.begin() + 0x88000, partial.begin());
  std::fill(partial.begin() + 0x88000, partial.begin() + 0xA0000, 0xFF);
  {
    OldBoard board(partial);
    WriteFile(board.hh.Firmware(), SRecords(image));
    RunResult r = board.Run({});
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    Bytes flash = board.Flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_TRUE(
        std::all_of(flash.begin() + long(image.size()), flash.begin() + 0xA0000, [](uint8_t b) { return b == 0xFF; }));
  }
  Bytes foreign = TestSupport::SeededBytes(FLASH_BYTES, 5);
  OldBoard board(foreign);
  WriteFile(board.hh.Firmware(), SRecords(image));
  RunResult r = board.Run({});
  EXPECT_EQ(r.status, 1);
  std::string all = r.output + r.errors;
  EXPECT_NE(all.find("Failed to update GPS firmware (6)."), std::string::npos) << all;
  EXPECT_NE(all.find("erase --offset 0x80000 --length 0x20000"), std::string::npos) << all;
  EXPECT_TRUE(board.Flash() == foreign);
}

// ---- write and read ---------------------------------------------------------

struct FormatCase {
  const char* name;
  const char* file;  // what write takes
  const char* back;  // what read writes
  uint32_t address;
  uint32_t count;
};

const FormatCase FORMAT_CASES[] = {
    {"Raw", "data.bin", "back.bin", 0x12345, 0x2345},
    {"IntelHex", "data.hex", "back.hex", 0x7F800, 0x1100},
    {"SRecordsS3", "data.s3", "back.srec", 0x4FF0, 0x3000},
    {"Elf", "data.elf", "back.hex", 0x60010, 0x801},
};

// The file for a case: data at address in the case's format.
std::string FileText(const FormatCase& c, const Bytes& data) {
  std::string name = c.file;
  if (name.find(".hex") != std::string::npos) return FlashFile::IntelHex(data.data(), c.count, c.address);
  if (name.find(".s3") != std::string::npos) return SRecordWriter::Format(data.data(), c.count, c.address);
  if (name.find(".bin") != std::string::npos) return std::string(data.begin(), data.end());
  // A 32-bit little-endian ELF with one loadable segment at its physical address.
  Bytes f(52 + 32, 0);
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::copy(std::begin(ident), std::end(ident), f.begin());
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
  };
  put(28, 52);
  f[42] = 32, f[44] = 1;
  put(52, 1), put(56, 84), put(60, 0x20000000), put(64, c.address), put(68, c.count), put(72, c.count);
  f.insert(f.end(), data.begin(), data.end());
  return std::string(f.begin(), f.end());
}

class WriteAndRead : public ::testing::TestWithParam<FormatCase> {};

TEST_P(WriteAndRead, RoundTripsAndKeepsEverythingElse) {
  const FormatCase& c = GetParam();
  Bytes old = TestSupport::SeededBytes(FLASH_BYTES, 6);
  Bytes data = TestSupport::SeededBytes(c.count, 7);
  OldBoard board(old);
  WriteFile(board.Path(c.file), FileText(c, data));
  std::vector<std::string> args = {"write", board.Path(c.file), "--json"};
  if (std::string(c.file).find(".bin") != std::string::npos)
    args.insert(args.end(), {"--offset", std::to_string(c.address)});
  RunResult w = board.Run(args);
  ASSERT_EQ(w.status, 0) << w.output << w.errors;
  Bytes want = old;
  std::copy(data.begin(), data.end(), want.begin() + c.address);
  EXPECT_TRUE(board.Flash() == want);
  EXPECT_GT(Report(w)["sizes"]["erasedSectors"].get<int>(), 0);
  // The same file again finds nothing to change.
  RunResult again = board.Run(args);
  ASSERT_EQ(again.status, 0) << again.errors;
  EXPECT_EQ(Report(again)["sizes"]["programmedSectors"], 0);
  // Read back at its addresses, then write and verify take the read-back.
  RunResult r = board.Run(
      {"read", board.Path(c.back), "--offset", std::to_string(c.address), "--length", std::to_string(c.count)});
  ASSERT_EQ(r.status, 0) << r.errors;
  FlashFile::Result back =
      FlashFile::Load(board.Path(c.back), {std::string(c.back).find(".bin") != std::string::npos, c.address, 0});
  ASSERT_TRUE(back.ok()) << FlashFile::Describe(back);
  Bytes got(c.count);
  FlashFile::Overlay(back.content, c.address, got.data(), c.count);
  EXPECT_EQ(got, data);
  if (std::string(c.back).find(".bin") == std::string::npos) {
    RunResult v = board.Run({"verify", board.Path(c.back)});
    EXPECT_EQ(v.status, 0) << v.errors;
  }
  EXPECT_TRUE(board.Flash() == want);
}

INSTANTIATE_TEST_SUITE_P(Formats, WriteAndRead, ::testing::ValuesIn(FORMAT_CASES),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(Write, RefusesDataPastTheFlashBeforeAnythingIsTouched) {
  Bytes old = TestSupport::SeededBytes(FLASH_BYTES, 8);
  OldBoard board(old);
  Bytes data = TestSupport::SeededBytes(64, 9);
  std::string text = SRecordWriter::Format(data.data(), 32, 0x1000);
  text = text.substr(0, text.rfind("S7"));
  text += SRecordWriter::Format(data.data(), 32, FLASH_BYTES - 16);
  WriteFile(board.Path("past.srec"), text);
  RunResult r = board.Run({"write", board.Path("past.srec")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.errors.find("line 2: the data lies past the end of the flash"), std::string::npos) << r.errors;
  EXPECT_TRUE(board.Flash() == old);
  WriteFile(board.Path("bad.hex"), ":0400000001020304F1\n:00000001FF\n");
  r = board.Run({"write", board.Path("bad.hex")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.errors.find("line 1: a record's checksum is wrong"), std::string::npos) << r.errors;
  EXPECT_TRUE(board.Flash() == old);
}

// ---- verify by CRC-32 -------------------------------------------------------

// Three bytes changed so that the CRC-16 over the image stays the same.
Bytes SameCrc16(const Bytes& image, size_t at) {
  uint16_t state = Crc16::Update(image.data(), uint32_t(at), 0xFFFF);
  uint16_t want = Crc16::Update(image.data() + at, 3, state);
  Bytes changed = image;
  changed[at] ^= 0x5A;
  for (uint32_t d = 1; d < 0x10000; ++d) {
    changed[at + 1] = uint8_t(image[at + 1] ^ (d >> 8));
    changed[at + 2] = uint8_t(image[at + 2] ^ d);
    if (Crc16::Update(changed.data() + at, 3, state) == want) return changed;
  }
  return image;
}

TEST(Verify, FindsWhatTheCrc16Misses) {
  Bytes image = TestImage(0x30000);
  Bytes flash = SameCrc16(image, 0x12345);
  ASSERT_NE(flash, image);
  ASSERT_EQ(Crc16::Update(flash.data(), uint32_t(flash.size()), 0xFFFF),
            Crc16::Update(image.data(), uint32_t(image.size()), 0xFFFF));
  flash.resize(FLASH_BYTES, 0xFF);
  OldBoard board(flash);
  WriteFile(board.hh.Firmware(), SRecords(image));
  RunResult r = board.Run({"verify", "--json"});
  EXPECT_EQ(r.status, 5) << r.errors;
  json j = Report(r);
  EXPECT_EQ(j["difference"]["firstOffset"], 0x12345);
  EXPECT_EQ(j["difference"]["sectors"], 1);
  EXPECT_EQ(j["crc"]["flash"], j["crc"]["image"]);
}

// The update names write when an S-record file's addresses do not follow
// one another from its first record, and still takes the file order.
TEST(Reupdate, WarnsOfAddressesItDoesNotUse) {
  Bytes image = TestImage(0x2000);
  OldBoard board(Bytes(FLASH_BYTES, 0xFF));
  std::string low = SRecordWriter::Format(image.data(), 0x1000, 0x1000);
  std::string high = SRecordWriter::Format(image.data() + 0x1000, 0x1000, 0);
  WriteFile(board.hh.Firmware(), low.substr(0, low.rfind("S7")) + high);
  RunResult r = board.Run({});
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_NE(r.errors.find("file order"), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find("gps-fw-update write"), std::string::npos) << r.errors;
  Bytes flash = board.Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

}  // namespace

// ---- the dry run --------------------------------------------------------------

// The plan of the update (only what differs, and --full) and of a write,
// with the flash unchanged byte for byte; the update then does what the
// plan said.
TEST(DryRun, PlansWithoutChangingAnything) {
  Bytes image = TestImage(0x24000);
  Bytes old = image;
  old[0x8123] ^= 0x01;
  old = WithTail(old, 10);
  OldBoard board(old);
  WriteFile(board.hh.Firmware(), SRecords(image));
  struct Case {
    std::vector<std::string> args;
    uint32_t erased, programmed;
  } cases[] = {
      {{"--dry-run", "--json"}, 1, 1},
      {{"--dry-run", "--json", "--full"}, 11, 6},
  };
  for (const Case& c : cases) {
    RunResult r = board.Run(c.args);
    ASSERT_EQ(r.status, 0) << r.errors;
    json j = Report(r);
    EXPECT_EQ(j["dryRun"], true);
    EXPECT_EQ(j["plan"]["erasedSectors"], c.erased);
    EXPECT_EQ(j["plan"]["programmedSectors"], c.programmed);
    EXPECT_GT(j["plan"]["milliseconds"].get<uint64_t>(), 0u);
    EXPECT_NE(r.errors.find("Plan (dry run, nothing changed)"), std::string::npos) << r.errors;
    EXPECT_TRUE(board.Flash() == old);
    EXPECT_TRUE(Handheld::Exists(board.hh.Firmware()));
  }
  Bytes data = TestSupport::SeededBytes(0x100, 11);
  WriteFile(board.Path("data.hex"), FlashFile::IntelHex(data.data(), uint32_t(data.size()), 0x90010));
  RunResult w = board.Run({"write", board.Path("data.hex"), "--dry-run", "--json"});
  ASSERT_EQ(w.status, 0) << w.errors;
  EXPECT_EQ(Report(w)["plan"]["erasedSectors"], 1);
  EXPECT_TRUE(board.Flash() == old);
  RunResult u = board.Run({"--json"});
  ASSERT_EQ(u.status, 0) << u.errors;
  EXPECT_EQ(Report(u)["sizes"]["erasedSectors"], 1);
}
