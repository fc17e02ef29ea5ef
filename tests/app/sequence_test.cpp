// The update sequence in-process against the scripted chip: every failure
// message, the erase loop's bounds, chunking, and what is deleted when.
#include <cstring>

#include "app/update_sequence.h"
#include "link/target_connection.h"
#include "platform/console/console_text.h"
#include "platform/platform.h"
#include "tests/app/app_fixture.h"

namespace {

using ChipScripts::StatusReply;
using FakeChip::Append;
using FakeChip::Exchange;

// Each test scripts the bytes the chip expects and answers, puts a firmware file in place and
// calls Run, then judges the result by the captured text, the files left behind and the log of GPS
// mode switches. SetUp sends both console streams into one memory buffer and installs a small
// shell script as the mode control, which appends its argument to gps.log. Both the buffer and the
// log grow over several runs in one test, so the looping tests note the old length or remove the
// log first.
class Sequence : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::SetTimeScale(FakeChip::TEST_TIME_SCALE);
    out_ = open_memstream(&outText_, &outSize_);
    ConsoleText::SetStreams(out_, out_);
    Platform::SetRoot(hh_.root.c_str());
    gpsLog_ = hh_.root + "/gps.log";
    std::string control = hh_.root + "/gps-control";
    WriteFile(control, "#!/bin/sh\necho \"$1\" >> '" + gpsLog_ + "'\n");
    chmod(control.c_str(), 0755);
    Platform::SetGpsControlCommand(control.c_str(), false);
  }
  void TearDown() override {
    ConsoleText::SetStreams(nullptr, nullptr);  // before its stream goes
    // The buffer belongs to the memory stream until fclose, so it is freed only afterwards.
    std::fclose(out_);
    std::free(outText_);
  }
  // Runs the whole sequence against the script on the firmware file.
  bool Run(const Script& script, const std::string& firmware = "", bool deleteFirmware = true) {
    // The script must be running before its device path is handed to the platform. Finish then has
    // to return an empty string, so a run that departs from the script fails the test even when
    // the update's own result is the expected one.
    FakeChip::Start(script);
    Platform::SetSerialDevice(FakeChip::Path());
    std::string path = firmware.empty() ? hh_.Firmware() : firmware;
    bool ok = UpdateSequence::Run(path.c_str(), deleteFirmware);
    EXPECT_EQ(FakeChip::Finish(), "");
    return ok;
  }
  std::string Output() {
    // open_memstream brings outText_ and outSize_ up to date only on a flush or close; without
    // this the string could be stale or the pointer still null.
    std::fflush(out_);
    return std::string(outText_, outSize_);
  }
  Handheld hh_;
  std::string gpsLog_;
  FILE* out_ = nullptr;
  char* outText_ = nullptr;
  size_t outSize_ = 0;
};

TEST_F(Sequence, AWholeUpdateProgramsInChunksAndCleansUp) {
  // One byte more than the 4096-byte chunk, so the image needs a second chunk that holds a single
  // byte.
  Bytes image = TestImage(4097);
  WriteFile(hh_.Firmware(), SRecords(image));
  ASSERT_TRUE(Run(BlankUpdate(image)));
  std::string out = Output();
  EXPECT_NE(out.find("Tap OK to start GPS firmware update.\n    Please DO NOT power off the device."),
            std::string::npos);
  EXPECT_NE(out.find(UpdateSequence::SUCCESS_TEXT), std::string::npos);
  EXPECT_EQ(out.find("Failed"), std::string::npos);
  EXPECT_FALSE(Handheld::Exists(hh_.Shortcut()));
  EXPECT_FALSE(Handheld::Exists(hh_.Firmware()));
  // The control was called with 1 on entering the update mode and with 0 on leaving it, once each
  // and in that order.
  EXPECT_EQ(ReadFile(gpsLog_), "1\n0\n");
  EXPECT_EQ(TargetConnection::Current.openFlag, 0u);
}

// Exactly 4096 bytes fill one chunk with no remainder. Passing false for deleteFirmware spares
// only the firmware file; the shortcut still goes.
TEST_F(Sequence, AnImageOfOneChunkAndAFirmwareFileOfTheUsersOwn) {
  Bytes image = TestImage(4096);
  std::string own = hh_.root + "/own.s";
  WriteFile(own, SRecords(image));
  Script s = BlankUpdate(image);
  ASSERT_TRUE(Run(s, own, false));
  EXPECT_TRUE(Handheld::Exists(own));  // a --firmware file is never deleted
  EXPECT_FALSE(Handheld::Exists(hh_.Shortcut()));
}

struct EraseCase {
  const char* what;
  uint32_t flashSize;
  std::vector<std::pair<uint32_t, uint32_t>> sectors;  // offset, size as the agent lists them
  size_t erased;                                       // sectors erased before the loop stops
};

// The sector map as the erase walks it: sector infos from sector 0 until a
// sector starts at or above 0x80000 or ends at or beyond the flash size.
Script SectorMap(const EraseCase& c) {
  Script s;
  for (size_t i = 0; i < c.sectors.size(); ++i) {
    Append(&s, ChipScripts::SectorInfo(uint32_t(i), c.sectors[i].first, c.sectors[i].second));
    // The test comes after the append, so the sector that ends the walk is itself read. With
    // sectors at 0, 0x40000 and 0x80000 in a 0x100000 flash, three infos are expected although
    // only two sectors are erased.
    if (c.sectors[i].first >= 0x80000 || c.sectors[i].first + c.sectors[i].second >= c.flashSize) break;
  }
  return s;
}

// The sector loop: from sector 0 until a sector starts at or above 0x80000
// or ends at or beyond the flash size, whichever comes first. The map is
// read once before anything is erased, then the loop erases.
TEST_F(Sequence, EraseLoopStopsAtTheLimitOrTheFlashSize) {
  const EraseCase cases[] = {
      {"ends at the flash size", 0x20000, {{0, 0x4000}, {0x4000, 0x2000}, {0x6000, 0x2000}, {0x8000, 0x18000}}, 4},
      {"stops at 0x80000", 0x100000, {{0, 0x40000}, {0x40000, 0x40000}, {0x80000, 0x40000}}, 2},
      {"32-bit bus: half the flash", 0x40000, {{0, 0x20000}, {0x20000, 0x20000}}, 2},
  };
  Bytes image = TestImage(100);
  for (const EraseCase& c : cases) {
    // A successful run deletes the firmware file and the shortcut, so each case puts both back.
    WriteFile(hh_.Firmware(), SRecords(image));
    std::ofstream(hh_.Shortcut()) << "again";
    ChipScripts::Part part = ChipScripts::Am29lv400bb();
    part.size = c.flashSize;
    Script s = ChipScripts::Open(ChipScripts::DefaultStraps());
    Append(&s, ChipScripts::Identify(part));
    // The second argument is the status the agent answers: 12 leads on to the sector map and the
    // erase, while 0, used further down, goes straight to programming.
    Append(&s, ChipScripts::BlankCheck(100, 12));
    Append(&s, SectorMap(c));
    // Runs one past the erased count because a sector at the limit is still queried before the
    // loop gives up. In the second case sectors 0 and 1 get an info and an erase, and sector 2 at
    // 0x80000 gets an info only. When the last erased sector reaches the flash size, as 0x8000 +
    // 0x18000 = 0x20000 does in the first case, the break leaves out any further query.
    for (size_t i = 0; i <= c.erased && i < c.sectors.size(); ++i) {
      Append(&s, ChipScripts::SectorInfo(uint32_t(i), c.sectors[i].first, c.sectors[i].second));
      if (i < c.erased) Append(&s, ChipScripts::EraseSector(c.sectors[i].first, c.sectors[i].second));
      if (i + 1 == c.erased && c.sectors[i].first + c.sectors[i].second >= c.flashSize) break;
    }
    Append(&s, ProgramChunks(image));
    Append(&s, ChipScripts::Checksum(100, ImageCrc(image)));
    Append(&s, ChipScripts::Release());
    Append(&s, ChipScripts::Close());
    TargetConnection::Current = {};
    EXPECT_TRUE(Run(s)) << c.what;
  }
}

// The step character is the one shown in brackets in the failure message; detail is a part of the
// text that must appear with it.
struct FailureCase {
  const char* what;
  char step;
  const char* detail;
  Script script;
};

// A flashSize of 0 keeps the part's own size; another value limits how far the sector walk goes.
Script OpenAndIdentify(uint32_t flashSize = 0) {
  ChipScripts::Part part = ChipScripts::Am29lv400bb();
  if (flashSize) part.size = flashSize;
  Script s = ChipScripts::Open(ChipScripts::DefaultStraps());
  Append(&s, ChipScripts::Identify(part));
  return s;
}

Bytes ReadRequest(uint32_t offset, uint32_t count) {
  Bytes b = {0x0A};
  FakeChip::PutU32(&b, offset);
  FakeChip::PutU32(&b, count);
  return b;
}

// Takes its first script by value, so a shared beginning such as notBlank or crcs can be extended
// several times without changing.
Script Join(Script a, const Script& b) {
  Append(&a, b);
  return a;
}

TEST_F(Sequence, EveryFailingStepShowsItsOwnMessage) {
  Bytes image = TestImage(5000);
  Script boot = ChipScripts::BootUpload(StageOneLoader);
  // Only the first step of the boot upload is kept; the NAK follows it, so the connection never
  // opens.
  Script bootNak = {boot[0], FakeChip::Send({FakeChip::NAK}, "NAK")};
  Script identify7 =
      Join(ChipScripts::Open(ChipScripts::DefaultStraps()),
           Exchange(ChipScripts::IdentifyRequest(),
                    ChipScripts::IdentifyReply(7, 1, {"", "", 0x1234, 0x5678, 0, {}, 0, 0}), "identify"));
  Script blank8 = Join(OpenAndIdentify(), ChipScripts::BlankCheck(5000, 8));
  Script notBlank = Join(OpenAndIdentify(), ChipScripts::BlankCheck(5000, 12));
  // Even a failing info reply carries its two 32-bit fields, here zero, after the status. Status 6
  // arrives while the map is being read, before any erase.
  Bytes sector0Reply = StatusReply(0x14, 6);
  FakeChip::PutU32(&sector0Reply, 0);
  FakeChip::PutU32(&sector0Reply, 0);
  Script sector0 = Join(notBlank, Exchange({0x14, 0, 0, 0, 0}, sector0Reply, "info 0"));
  // A flash of one 16 KiB sector: the map is that sector.
  Script oneSector = Join(OpenAndIdentify(0x4000), ChipScripts::BlankCheck(5000, 12));
  Append(&oneSector, ChipScripts::SectorInfo(0, 0, 0x4000));
  // The second info for sector 0 belongs to the erase loop, the first to the map. The erase
  // request that follows is the command 0x0C, offset 0 and size 0x4000, high byte first.
  Script erase = Join(oneSector, ChipScripts::SectorInfo(0, 0, 0x4000));
  Append(&erase, Exchange({0x0C, 0, 0, 0, 0, 0, 0, 0x40, 0}, StatusReply(0x0C, 3), "erase fails"));
  // Two sectors: the map reads both, the erase loop fails on the second.
  Script next = Join(OpenAndIdentify(0x8000), ChipScripts::BlankCheck(5000, 12));
  Append(&next, ChipScripts::SectorInfo(0, 0, 0x4000));
  Append(&next, ChipScripts::SectorInfo(1, 0x4000, 0x4000));
  Append(&next, ChipScripts::SectorInfo(0, 0, 0x4000));
  Append(&next, ChipScripts::EraseSector(0, 0x4000));
  Bytes info1 = {0x14, 0, 0, 0, 1};
  Bytes info1Reply = StatusReply(0x14, 13);
  FakeChip::PutU32(&info1Reply, 0);
  FakeChip::PutU32(&info1Reply, 0);
  Append(&next, Exchange(info1, info1Reply, "info 1"));
  // Sector 0 starts at the limit: nothing would be erased under the image.
  Script aboveLimit = Join(OpenAndIdentify(0x100000), ChipScripts::BlankCheck(5000, 12));
  // The walk ends at once with no sector below the limit, so the range that has to be blank
  // already begins at 0. The second blank check answers 12 again, and the update stops at step 6
  // with nothing erased.
  Append(&aboveLimit, ChipScripts::SectorInfo(0, 0x80000, 0x10000));
  Append(&aboveLimit, ChipScripts::BlankCheck(5000, 12));
  // The program request fails; the read-back finds the byte at 0x205.
  Script program = Join(OpenAndIdentify(), ChipScripts::BlankCheck(5000, 0));
  // The 4096-byte chunk travels in pieces: this request has offset 0, length 0x400 and the first
  // 1024 image bytes. The error text still names the whole chunk.
  Bytes piece = FakeChip::Concat({0x08, 0, 0, 0, 0, 0, 0, 0x04, 0}, Bytes(image.begin(), image.begin() + 1024));
  Append(&program, Exchange(piece, StatusReply(0x08, 4), "program fails"));
  Bytes readBack = FakeChip::Concat(StatusReply(0x0A, 0), Bytes(image.begin(), image.begin() + 1024));
  // The status takes the first 5 bytes of the reply, so image offset 0x205 lies at index 0x20A.
  // Flipping one bit there makes it the first difference.
  readBack[5 + 0x205] ^= 0x10;
  Append(&program, Exchange(ReadRequest(0, 1024), readBack, "read back"));
  Script crcs = Join(Join(OpenAndIdentify(), ChipScripts::BlankCheck(5000, 0)), ProgramChunks(image));
  // One flipped bit gives a well-formed reply with the wrong CRC, whereas crcLink breaks the
  // exchange itself; both must end at step C.
  Script mismatch = Join(crcs, ChipScripts::Checksum(5000, uint16_t(ImageCrc(image) ^ 1)));
  Script crcLink = Join(crcs, {FakeChip::Expect(ChipScripts::Checksum(5000, 0)[0].bytes, "crc request"),
                               FakeChip::Send({FakeChip::NAK}, "NAK")});

  const FailureCase cases[] = {
      {"boot upload refused", '3', "TargetConnection::Open on", bootNak},
      {"unknown flash part", '5', "FlashIdentify: agent status FLASH_ERR_UNKNOWN_PART (7)", identify7},
      {"blank check range", '6', "FlashBlankCheck: agent status FLASH_ERR_RANGE (8)", blank8},
      {"sector 0 info", '7', "FlashSectorInfo of sector 0: agent status FLASH_ERR_NOT_IDENTIFIED (6)", sector0},
      {"erase", '8', "FlashEraseSector at 0x00000000 (0x4000 bytes): agent status FLASH_ERR_ERASE (3)", erase},
      {"next sector info", '9', "FlashSectorInfo of sector 1: agent status FLASH_ERR_SECTOR_INDEX (13)", next},
      {"sector 0 at the limit", '6', "the flash from 0x0 (the end of the sectors below the erase limit", aboveLimit},
      {"program", 'B',
       "FlashProgram of 4096 bytes at 0x00000000: agent status FLASH_ERR_PROGRAM (4); the first offset that did "
       "not take the data is 0x00000205",
       program},
      {"CRC mismatch", 'C', "differs from the image CRC", mismatch},
      {"CRC exchange", 'C', "FlashChecksum: link result ERR_LINK (104)", crcLink},
  };
  for (const FailureCase& c : cases) {
    WriteFile(hh_.Firmware(), SRecords(image));
    std::ofstream(hh_.Shortcut()) << "again";
    // The control script appends, so without this the log would also hold the mode switches of
    // earlier cases.
    std::remove(gpsLog_.c_str());
    TargetConnection::Current = {};
    size_t before = Output().size();
    EXPECT_FALSE(Run(c.script)) << c.what;
    std::string out = Output().substr(before);
    std::string message = std::string("Failed to update GPS firmware (") + c.step + ").";
    EXPECT_NE(out.find(message), std::string::npos) << c.what << "\n" << out;
    // The search resumes one character after the start of the expected message, so any second
    // "Failed" is caught.
    EXPECT_EQ(out.find("Failed", out.find(message) + 1), std::string::npos) << c.what << ": one message only";
    EXPECT_NE(out.find(c.detail), std::string::npos) << c.what << "\n" << out;
    EXPECT_TRUE(Handheld::Exists(hh_.Firmware())) << c.what;   // kept for another try
    EXPECT_FALSE(Handheld::Exists(hh_.Shortcut())) << c.what;  // removed on failure too
    EXPECT_EQ(ReadFile(gpsLog_), "1\n") << c.what;             // the mode is not switched back
    // Closes a connection the failed run left open, so that it does not reach into the next case.
    if (TargetConnection::Current.openFlag) TargetConnection::Close();
  }
}

TEST_F(Sequence, ARefusedFirmwareFileFailsAtStepOneWithItsReason) {
  struct FileCase {
    const char* what;
    std::string text;
    const char* detail;
  };
  std::string good = SRecords(TestImage(64));
  std::string badSum = good;
  // This is the last checksum digit of the first record, just before its line end. A 0 becomes 1
  // and any other digit becomes 0, so the digit always changes.
  char& last = badSum[good.find("\r\n") - 1];
  last = last == '0' ? '1' : '0';
  // The "no data" text is a lone S7 end record with a correct checksum (the complement of 0x05 is
  // 0xFA), so it is refused for lacking data and not for being damaged.
  const FileCase cases[] = {
      {"missing", "", "the file cannot be opened (IMAGE_ERR_OPEN)"},
      {"no data", "S70500000000FA\r\n", "IMAGE_ERR_NO_DATA"},
      {"cut off", good.substr(0, good.size() - 20), "IMAGE_ERR_TRUNCATED, line 2"},
      {"checksum", badSum, "a record's checksum is wrong (IMAGE_ERR_CHECKSUM, line 1)"},
  };
  for (const FileCase& c : cases) {
    std::remove(hh_.Firmware().c_str());
    // An empty text stands for a file that does not exist: the one from the previous case has just
    // been removed and none is written.
    if (!c.text.empty()) WriteFile(hh_.Firmware(), c.text);
    std::remove(gpsLog_.c_str());
    size_t before = Output().size();
    EXPECT_FALSE(Run({})) << c.what;  // nothing goes on the line
    std::string out = Output().substr(before);
    EXPECT_NE(out.find("Failed to update GPS firmware (1)."), std::string::npos) << c.what;
    EXPECT_NE(out.find(c.detail), std::string::npos) << c.what << "\n" << out;
    EXPECT_EQ(ReadFile(gpsLog_), "1\n") << c.what;  // the update mode was entered first
  }
}

}  // namespace
