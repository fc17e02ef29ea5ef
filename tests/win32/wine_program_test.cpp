// The two Win32 programs under Wine against the emulator on the prefix's
// COM8: the console program's update and failures, and the handheld
// program's message boxes (dismissed with real key input on the X
// display), its recorded handheld calls and its files.
#include "tests/win32/wine_fixture.h"

#include <pwd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

using namespace WineRig;

const uint32_t IMAGE_BYTES = 64 * 1024;
const char CAPTION[] = "GPS Firmware Update";
const char SUCCESS[] = "Update GPS firmware successfully!";
const double BOX_STANDS_SECONDS = 0.6;  // before a key reaches a new box

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// The handheld's files inside the prefix.
std::string WindowsFolder() {
  return Prefix() + "/drive_c/windows";
}
std::string HandheldFirmware() {
  return WindowsFolder() + "/Tarnwickflow.s";
}
std::string ProgramsFolder() {
  return Prefix() + "/drive_c/users/" + getpwuid(getuid())->pw_name +
         "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs";
}
std::string HandheldShortcut() {
  return ProgramsFolder() + "/GPS Firmware Update.lnk";
}

void PlaceHandheldFiles(const Bytes& image) {
  WriteFile(HandheldFirmware(), SRecords(image));
  Shell("mkdir -p '" + ProgramsFolder() + "'");
  WriteFile(HandheldShortcut(), "shortcut");
}

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// The X windows titled with the caption, as xdotool lists them.
std::vector<std::string> Boxes() {
  std::istringstream in(Shell(std::string("xdotool search --name '^") + CAPTION + "$' 2>/dev/null"));
  std::vector<std::string> ids;
  for (std::string id; in >> id;) ids.push_back(id);
  return ids;
}

// Waits for a box, saves a screenshot of the screen under name, and
// dismisses the box with Enter through the X server's test extension.
::testing::AssertionResult AnswerBox(const std::string& shot, double timeoutSeconds) {
  Clock::time_point end = Clock::now() + std::chrono::milliseconds(int(timeoutSeconds * 1000));
  std::vector<std::string> boxes;
  while ((boxes = Boxes()).empty()) {
    if (Clock::now() > end) return ::testing::AssertionFailure() << "no message box within " << timeoutSeconds << " s";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(int(BOX_STANDS_SECONDS * 1000)));
  Shell(std::string("mkdir -p '") + SCREENSHOTS + "'");
  Shell(std::string("xwd -root -silent | /usr/bin/convert xwd:- -trim +repage '") + SCREENSHOTS + "/" + shot + ".png'");
  Shell("xdotool windowfocus --sync " + boxes[0] + " && xdotool key Return");
  for (end = Clock::now() + std::chrono::seconds(10); !Boxes().empty();) {
    if (Clock::now() > end) return ::testing::AssertionFailure() << "the box did not close on Enter";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ::testing::AssertionSuccess();
}

// The call record, one call a line.
std::vector<std::string> Record(const std::string& path) {
  std::istringstream in(ReadFile(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t Find(const std::vector<std::string>& lines, const std::string& start) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].compare(0, start.size(), start) == 0) return i;
  }
  return std::string::npos;
}

size_t Count(const std::vector<std::string>& lines, const std::string& start) {
  return size_t(std::count_if(lines.begin(), lines.end(),
                              [&](const std::string& l) { return l.compare(0, start.size(), start) == 0; }));
}

const char GPS_ON[] = "KernelIoControl 0x01010122 4 1";
const char GPS_OFF[] = "KernelIoControl 0x01010122 4 0";

// The keep-awake calls of a record, in order: every pass is the idle-timer
// reset, the backlight held at full power (the first call given 0) and the
// release of exactly that requirement (the second call given the first
// one's result), so that one is held at a time and none is left held.
// Gives the number of passes; a failure names the first line out of place.
size_t KeepAwakePasses(const std::vector<std::string>& calls) {
  std::vector<std::string> keepAwake;
  for (const std::string& line : calls) {
    if (line.compare(0, 8, "KernelIo") != 0 && line.compare(0, 10, "MessageBox") != 0) keepAwake.push_back(line);
  }
  size_t passes = 0;
  for (size_t i = 0; i < keepAwake.size(); i += 3, ++passes) {
    std::string id = std::to_string(passes + 1);
    std::vector<std::string> expected = {"SystemIdleTimerReset", "SetPowerRequirement BKL1: 0 -> " + id + " (held 1)",
                                         "ReleasePowerRequirement " + id + " (held 0)"};
    std::vector<std::string> got(keepAwake.begin() + i, keepAwake.begin() + std::min(i + 3, keepAwake.size()));
    EXPECT_EQ(got, expected) << "pass " << passes + 1;
    if (got != expected) break;
  }
  return passes;
}

std::vector<std::string> RecordEnv(const std::string& path) {
  return {"GPS_HANDHELD_CALL_RECORD=" + WindowsPath(path)};
}

// ---- The console program --------------------------------------------------

// The bits of mask stay 1 at the flash offset: they never program to 0.
ChipSim::Faults StuckBit(uint32_t offset, uint16_t mask) {
  ChipSim::Faults faults;
  faults.stuck = true;
  faults.stuckAddress = offset;
  faults.stuckMask = mask;
  return faults;
}

struct ConsoleCase {
  const char* name;
  bool chip;  // the emulator answers on the port
  ChipSim::Faults faults;
  int status;
  const char* message;
  const char* gpsControl;  // the GPS control command's arguments, a line each
};

const ConsoleCase CONSOLE_CASES[] = {
    {"WholeUpdate", true, {}, 0, SUCCESS, "1\n0\n"},
    // A failed update also leaves the update mode: the chip is reachable again.
    {"NoChipFailsAt3", false, {}, 1, "Failed to update GPS firmware (3).", "1\n0\n"},
    {"StuckBitFailsAtB", true, StuckBit(0x1000, 0x0001), 1, "Failed to update GPS firmware (B).", "1\n0\n"},
};

class Win32ConsoleProgram : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(Win32ConsoleProgram, UpdatesOrFailsAtTheRightStep) {
  const ConsoleCase& c = GetParam();
  ASSERT_TRUE(SessionReady());
  Scratch s;
  Shell("mkdir -p '" + s.Path("root/Windows/Start Menu/Programs") + "'");
  Bytes image = TestImage(IMAGE_BYTES);
  std::string firmware = s.Path("root/Windows/Tarnwickflow.s");
  std::string shortcut = s.Path("root/Windows/Start Menu/Programs/GPS Firmware Update.lnk");
  WriteFile(firmware, SRecords(image));
  WriteFile(shortcut, "shortcut");
  TestSupport::EmulatedChip chip;
  std::unique_ptr<Pty> silent;
  if (c.chip) {
    ASSERT_TRUE(chip.Create(OnPort("COM9", c.faults)));
  } else {
    silent.reset(new Pty("COM9"));
    ASSERT_TRUE(silent->Ready());
  }
  std::string control = WindowsPath(std::string(WIN32_BIN) + "/gps_control_probe.exe");
  RunResult r = RunWine(
      "gps-fw-update.exe", {"--port", "COM9", "--root", WindowsPath(s.Path("root")), "--gps-control", control, "--yes"},
      {"GPS_FW_UPDATE_TEST_TIME_SCALE=0.2", "GPS_CONTROL_RECORD=" + WindowsPath(s.Path("gps.txt"))}, s.Path("out.txt"));
  EXPECT_EQ(r.status, c.status) << r.output;
  EXPECT_EQ(ReadFile(s.Path("gps.txt")), c.gpsControl);
  EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  EXPECT_FALSE(Exists(shortcut));
  EXPECT_EQ(Exists(firmware), c.status != 0);
  if (!chip) return;
  TestSupport::ChipEnd end = chip.Finish();
  TestSupport::ExpectCleanEnd(end);
  if (c.status != 0) return;
  EXPECT_TRUE(TestSupport::Holds(end.flash, image));
}

INSTANTIATE_TEST_SUITE_P(Runs, Win32ConsoleProgram, ::testing::ValuesIn(CONSOLE_CASES),
                         [](const ::testing::TestParamInfo<ConsoleCase>& info) {
                           return std::string(info.param.name);
                         });

// The console program's refusals before the chip is touched, and a port
// that cannot be opened, each with the system's reason or the option named.
struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // after --root
  int status;
  const char* says;
};

const RefusalCase REFUSAL_CASES[] = {
    {"NoConsoleWithoutYes", {"--port", "COM9"}, 2, "give --yes"},
    {"FirmwareIsAFolder", {"--port", "COM9", "--firmware", "FOLDER", "--yes"}, 1, "is a directory"},
    {"PortMissing", {"--port", "COM77", "--yes"}, 1, "cannot open COM77: "},
    {"UnclosedQuoteInGpsControl", {"--gps-control", "\"tool 1", "--yes"}, 2, "'--gps-control'"},
    {"GpsControlThatCannotStart",
     {"--port", "COM77", "--gps-control", "no-such-gps-tool", "--yes"},
     1,
     "warning: the GPS control command failed: cannot start 'no-such-gps-tool': "},
};

class Win32ConsoleRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Win32ConsoleRefusal, SaysWhyAndTouchesNothing) {
  const RefusalCase& c = GetParam();
  ASSERT_TRUE(SessionReady());
  Scratch s;
  Shell("mkdir -p '" + s.Path("root/Windows") + "'");
  WriteFile(s.Path("root/Windows/Tarnwickflow.s"), SRecords(TestImage(IMAGE_BYTES)));
  std::vector<std::string> args = {"--root", WindowsPath(s.Path("root"))};
  for (const std::string& a : c.args) args.push_back(a == "FOLDER" ? WindowsPath(s.Path("root/Windows")) : a);
  RunResult r = RunWine("gps-fw-update.exe", args, {"GPS_FW_UPDATE_TEST_TIME_SCALE=0.2"}, s.Path("out.txt"));
  EXPECT_EQ(r.status, c.status) << r.output;
  EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  EXPECT_TRUE(Exists(s.Path("root/Windows/Tarnwickflow.s")));
}

INSTANTIATE_TEST_SUITE_P(Runs, Win32ConsoleRefusal, ::testing::ValuesIn(REFUSAL_CASES),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- The handheld program -------------------------------------------------

TEST(Win32HandheldProgram, UpdatesThenReportsSuccessAndDeletesTheFirmwareFile) {
  ASSERT_TRUE(SessionReady());
  Scratch s;
  Bytes image = TestImage(IMAGE_BYTES);
  PlaceHandheldFiles(image);
  TestSupport::EmulatedChip chip(OnPort("COM8"));
  ASSERT_TRUE(chip);
  Process program = Start(WineCommand("GpsFirmwareUpdate.exe", {"ignored", "arguments"}),
                          RecordEnv(s.Path("record.txt")), s.Path("out.txt"));
  ASSERT_TRUE(AnswerBox("warning", 30));
  ASSERT_TRUE(AnswerBox("success", 90)) << ReadFile(s.Path("record.txt"));
  EXPECT_EQ(Wait(&program, 20), 0);
  TestSupport::ChipEnd end = chip.Finish();
  TestSupport::ExpectCleanEnd(end);
  EXPECT_TRUE(TestSupport::Holds(end.flash, image));
  EXPECT_FALSE(Exists(HandheldFirmware()));
  EXPECT_FALSE(Exists(HandheldShortcut()));

  // The warning, GPS mode on, the keep-awake pairs, GPS mode off only after
  // the update, then the success box.
  std::vector<std::string> calls = Record(s.Path("record.txt"));
  size_t warning = Find(calls, "MessageBoxW 0x30 Tap OK to start GPS firmware update.\\r\\nPlease DO NOT power off");
  size_t on = Find(calls, GPS_ON), off = Find(calls, GPS_OFF);
  size_t success = Find(calls, std::string("MessageBoxW 0x40 ") + SUCCESS);
  ASSERT_NE(warning, std::string::npos) << ReadFile(s.Path("record.txt"));
  ASSERT_NE(success, std::string::npos) << ReadFile(s.Path("record.txt"));
  EXPECT_LT(warning, on);
  EXPECT_LT(on, off);
  EXPECT_LT(off, success);
  EXPECT_EQ(Count(calls, GPS_ON), 1u);
  EXPECT_EQ(Count(calls, GPS_OFF), 1u);
  EXPECT_EQ(Count(calls, "MessageBoxW"), 2u);
  // A pass a second from the warning on, through the 10-second wait at
  // the end: the first before GPS mode is on, the last after it is off.
  EXPECT_GE(KeepAwakePasses(calls), 10u) << ReadFile(s.Path("record.txt"));
  std::vector<std::string>::const_iterator lastReset =
      std::find(calls.rbegin(), calls.rend(), std::string("SystemIdleTimerReset")).base();
  EXPECT_GT(size_t(lastReset - calls.begin()), off);
}

// A second instance started while the first stands at its warning.
void ExpectSecondInstancesStayOut(const Scratch& s) {
  RunResult second = RunWine("GpsFirmwareUpdate.exe", {}, RecordEnv(s.Path("second.txt")), s.Path("second-out.txt"));
  EXPECT_EQ(second.status, 0);
  // The first keep-awake call, and the release of what it took.
  std::vector<std::string> calls = Record(s.Path("second.txt"));
  EXPECT_EQ(KeepAwakePasses(calls), 1u);
  EXPECT_EQ(calls.size(), 3u) << ReadFile(s.Path("second.txt"));
  EXPECT_EQ(Boxes().size(), 1u) << "the second instance showed a box";
  RunResult console =
      RunWine("gps-fw-update.exe", {"--root", WindowsPath(s.dir), "--yes"}, {}, s.Path("console-out.txt"));
  EXPECT_EQ(console.status, 3);
  EXPECT_NE(console.output.find("is in use by another GPS firmware update"), std::string::npos) << console.output;
}

struct FailureCase {
  const char* name;
  bool truncated;       // the firmware file lacks its last lines
  bool secondInstance;  // a second instance starts at the warning
  const char* message;
  const char* shot;
};

// Nothing on COM8: the port cannot be opened. A truncated firmware file is
// refused before the chip is touched.
const FailureCase FAILURES[] = {
    {"NoChipOnCom8", false, true, "Failed to update GPS firmware (3).", "failure"},
    {"TruncatedFirmwareFile", true, false, "Failed to update GPS firmware (1).", "failure-truncated-file"},
};

class Win32HandheldFailure : public ::testing::TestWithParam<FailureCase> {};

// The failure box after the warning; exit code 0, the firmware file kept,
// the shortcut removed, the GPS update mode entered and never left.
TEST_P(Win32HandheldFailure, ShowsTheStepAndKeepsTheFirmwareFile) {
  const FailureCase& c = GetParam();
  ASSERT_TRUE(SessionReady());
  Scratch s;
  PlaceHandheldFiles(TestImage(IMAGE_BYTES));
  if (c.truncated) {
    std::string text = ReadFile(HandheldFirmware());
    WriteFile(HandheldFirmware(), text.substr(0, text.size() / 2));
  }
  Unlink(ComLink("COM8"));
  Process first = Start(WineCommand("GpsFirmwareUpdate.exe", {}), RecordEnv(s.Path("record.txt")), s.Path("out.txt"));
  Clock::time_point end = Clock::now() + std::chrono::seconds(30);
  while (Boxes().empty() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(Boxes().size(), 1u);
  if (c.secondInstance) ExpectSecondInstancesStayOut(s);

  ASSERT_TRUE(AnswerBox("warning", 10));
  ASSERT_TRUE(AnswerBox(c.shot, 30));
  EXPECT_EQ(Wait(&first, 20), 0);
  std::vector<std::string> calls = Record(s.Path("record.txt"));
  EXPECT_NE(Find(calls, std::string("MessageBoxW 0x10 ") + c.message), std::string::npos)
      << ReadFile(s.Path("record.txt"));
  EXPECT_LT(Find(calls, GPS_ON), Find(calls, "MessageBoxW 0x10"));
  EXPECT_EQ(Count(calls, GPS_OFF), 0u);
  EXPECT_GE(KeepAwakePasses(calls), 1u) << ReadFile(s.Path("record.txt"));
  EXPECT_TRUE(Exists(HandheldFirmware()));
  EXPECT_FALSE(Exists(HandheldShortcut()));
  Unlink(HandheldFirmware());
}

INSTANTIATE_TEST_SUITE_P(Failures, Win32HandheldFailure, ::testing::ValuesIn(FAILURES),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

// The user's Programs folder set, in the prefix's registry, to a path with
// a letter that the ANSI code page (1252 here) does not hold; the test puts
// the registry back as it found it.
class ProgramsFolderOutsideTheCodePage {
 public:
  // C:\Progrąms (U+0105, a with ogonek, which 8-bit text makes a plain a).
  static constexpr const char16_t* WINDOWS_PATH = u"C:\\Progr\u0105ms";
  static constexpr const char* LINUX_NAME = "Progr\xc4\x85ms";

  explicit ProgramsFolderOutsideTheCodePage(const Scratch& s) : s_(s) {
    ok_ = Import(u"\"Programs\"=\"" + std::u16string(WINDOWS_PATH) + u"\"");
  }
  ~ProgramsFolderOutsideTheCodePage() { Import(u"\"Programs\"=-"); }
  bool Set() const { return ok_; }

 private:
  // Imports one value line into the shell's user folders, from a file in
  // the registry editor's UTF-16 form.
  bool Import(const std::u16string& value) {
    std::u16string text =
        u"\xfeffWindows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell "
        u"Folders]\r\n" +
        value + u"\r\n";
    std::string bytes;
    for (char16_t c : text) bytes += {char(c & 0xFF), char(c >> 8)};
    WriteFile(s_.Path("folder.reg"), bytes);
    return Shell("wine reg import '" + WindowsPath(s_.Path("folder.reg")) + "' >/dev/null 2>&1; echo $?") == "0\n";
  }
  const Scratch& s_;
  bool ok_ = false;
};

// The shortcut is deleted where the shell says the Programs folder is, a
// character outside the code page and all: the right file goes, and the
// file that the folder's 8-bit form would name (the decoy) stays.
TEST(Win32HandheldProgram, DeletesTheShortcutInAProgramsFolderOutsideTheCodePage) {
  ASSERT_TRUE(SessionReady());
  Scratch s;
  ProgramsFolderOutsideTheCodePage folder(s);
  ASSERT_TRUE(folder.Set());
  std::string shortcut =
      Prefix() + "/drive_c/" + ProgramsFolderOutsideTheCodePage::LINUX_NAME + "/GPS Firmware Update.lnk";
  std::string decoy = Prefix() + "/drive_c/Programs/GPS Firmware Update.lnk";
  Shell("mkdir -p '" + Prefix() + "/drive_c/" + ProgramsFolderOutsideTheCodePage::LINUX_NAME + "' '" + Prefix() +
        "/drive_c/Programs'");
  WriteFile(shortcut, "shortcut");
  WriteFile(decoy, "decoy");
  WriteFile(HandheldFirmware(), "S0030000FC\r\n");  // no data: the update ends at (1)
  Process program = Start(WineCommand("GpsFirmwareUpdate.exe", {}), RecordEnv(s.Path("record.txt")), s.Path("out.txt"));
  ASSERT_TRUE(AnswerBox("warning-programs-folder", 30));
  ASSERT_TRUE(AnswerBox("failure-programs-folder", 30));
  EXPECT_EQ(Wait(&program, 20), 0);
  EXPECT_NE(Find(Record(s.Path("record.txt")), "MessageBoxW 0x10 Failed to update GPS firmware (1)."),
            std::string::npos)
      << ReadFile(s.Path("record.txt"));
  EXPECT_FALSE(Exists(shortcut));
  EXPECT_TRUE(Exists(decoy));
  Shell("rm -rf '" + Prefix() + "/drive_c/" + ProgramsFolderOutsideTheCodePage::LINUX_NAME + "' '" + Prefix() +
        "/drive_c/Programs'");
  Unlink(HandheldFirmware());
}

}  // namespace
