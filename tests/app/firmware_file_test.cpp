// The firmware file on the command line, against the scripted chip: what
// follows its terminator is warned of, and a data record there refused
// unless asked; after a success only the file that was read is deleted.
#include <sys/stat.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "tests/app/app_fixture.h"

namespace {

// An image of 100 bytes: four S3 records, the terminator on line 5.
const size_t IMAGE_BYTES = 100;

struct TrailerCase {
  const char* what;
  std::string after;  // appended after the terminator's line
  std::vector<std::string> args;
  int status;
  const char* says;  // "" for a clean update
};

TEST(FirmwareFileTrailer, WarnedOfAndADataRecordRefusedUnlessAsked) {
  const Bytes image = TestImage(IMAGE_BYTES);
  const std::string joined = SRecords(TestImage(40));
  const TrailerCase cases[] = {
      {"nothing after the terminator", "", {}, 0, ""},
      {"blank lines", "\r\n\r\n", {}, 0, ""},
      {"junk", "junk\r\n", {}, 0, "text after its S7 terminator, from line 6, which is not read"},
      {"NUL bytes", std::string("\r\n\0\0\0", 5), {}, 0, "text after its S7 terminator, from line 7"},
      {"a second file joined on",
       joined,
       {},
       1,
       "a data record follows the S7 terminator, at line 6; give --ignore-after-terminator"},
      {"a data record after junk",
       "# second file\r\n" + joined,
       {},
       1,
       "a data record follows the S7 terminator, at line 7"},
      {"a second file, ignored as asked",
       joined,
       {"--ignore-after-terminator"},
       0,
       "text after its S7 terminator, from line 6, which is not read"},
  };
  for (const TrailerCase& c : cases) {
    Handheld hh;
    WriteFile(hh.Firmware(), SRecords(image) + c.after);
    bool updates = c.status == 0;
    if (updates) FakeChip::Start(BlankUpdate(image));  // the first file's image alone
    std::vector<std::string> args = {
        "--root", hh.root,         "--port", updates ? FakeChip::Path() : hh.Root("ttyNone"),
        "--yes",  "--no-compress", "--full"};  // the scripted chip plays the fixed sequence
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunProgram(hh, args);
    if (updates) {
      EXPECT_EQ(FakeChip::Finish(), "") << c.what;
    }
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
    if (*c.says) {
      EXPECT_NE(r.output.find(c.says), std::string::npos) << c.what << "\n" << r.output;
    } else {
      EXPECT_EQ(r.output.find("terminator"), std::string::npos) << c.what << "\n" << r.output;
    }
    if (!updates) {
      EXPECT_NE(r.output.find("Failed to update GPS firmware (1)."), std::string::npos) << c.what << r.output;
      EXPECT_EQ(r.output.find("Tap OK"), std::string::npos) << c.what << ": refused before the warning";
    }
  }
}

// verify compares with the same image an update would program, so it
// refuses the same files.
TEST(FirmwareFileTrailer, VerifyRefusesAJoinedFileToo) {
  Handheld hh;
  WriteFile(hh.Firmware(), SRecords(TestImage(IMAGE_BYTES)) + SRecords(TestImage(40)));
  RunResult r = RunProgram(hh, {"--root", hh.root, "verify"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("a data record follows the S7 terminator, at line 6"), std::string::npos) << r.output;
}

struct DeletionCase {
  const char* what;
  const char* whenEntering;  // shell text run as the update mode is entered, after the file was read
  bool deleted;
};

TEST(FirmwareFileDeletion, OnlyTheFileThatWasReadIsDeleted) {
  const Bytes image = TestImage(IMAGE_BYTES);
  const DeletionCase cases[] = {
      {"left as it was", "", true},
      {"another file moved in its place", "mv \"$ROOT/other.s\" \"$FIRMWARE\"", false},
      {"rewritten in place", "cat \"$ROOT/other.s\" > \"$FIRMWARE\"", false},
  };
  for (const DeletionCase& c : cases) {
    Handheld hh;
    WriteFile(hh.Firmware(), SRecords(image));
    // Copied there earlier, as a firmware file is: a change during the
    // update cannot fall within the same tick of the file clock.
    struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(hh.Firmware().c_str(), old), 0);
    Bytes other = image;
    other[0] ^= 0xFF;  // the same size, never programmed
    WriteFile(hh.Root("other.s"), SRecords(other));
    std::string control = hh.Root("gps-control");
    WriteFile(control, "#!/bin/sh\nROOT='" + hh.root + "'\nFIRMWARE='" + hh.Firmware() + "'\nif [ \"$1\" = 1 ]; then " +
                           (*c.whenEntering ? c.whenEntering : ":") + "; fi\n");
    chmod(control.c_str(), 0755);
    FakeChip::Start(BlankUpdate(image));
    RunResult r = RunProgram(hh, {"--root", hh.root, "--port", FakeChip::Path(), "--gps-control", control, "--yes",
                                  "--no-compress", "--full"});
    EXPECT_EQ(FakeChip::Finish(), "") << c.what;
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.output;
    EXPECT_EQ(Handheld::Exists(hh.Firmware()), !c.deleted) << c.what;
    if (!c.deleted) {
      EXPECT_EQ(ReadFile(hh.Firmware()), SRecords(other)) << c.what;
      EXPECT_NE(r.output.find("is not the file that was programmed; it is kept"), std::string::npos) << c.what << "\n"
                                                                                                     << r.output;
    }
  }
}

}  // namespace
