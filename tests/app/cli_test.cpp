// The gps-fw-update program as a subprocess: options, usage errors, the
// firmware file checks, the start prompt on a pseudo-terminal, the lock of
// one port, and one whole update against the scripted chip with the images
// the program carries.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/app_fixture.h"
#include "tests/app/terminal_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

TEST(Program, HelpAndVersion) {
  Handheld hh;
  RunResult help = RunProgram(hh, {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* part : {"--gps-control CMD", "--port DEVICE", "  B  program the image", "srec_cat", "0x80000",
                           "LCK..<device>", "143  interrupted by SIGTERM"}) {
    EXPECT_NE(help.output.find(part), std::string::npos) << part;
  }
  RunResult version = RunProgram(hh, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "gps-fw-update " PROJECT_VERSION "\n");
}

// Each usage error names the option as the user wrote it.
TEST(Program, UsageErrorsNameTheOptionAsWritten) {
  Handheld hh;
  struct Bad {
    std::vector<std::string> args;
    const char* named;
  };
  for (const Bad& bad :
       {Bad{{"--bogus"}, "unknown option '--bogus'"}, Bad{{"--bogus=3"}, "unknown option '--bogus'"},
        Bad{{"-yx"}, "unknown option '-x'"}, Bad{{"--yes=1"}, "option '--yes' takes no value, as in '--yes=1'"},
        Bad{{"extra"}, "unknown job 'extra'"}, Bad{{"info", "extra"}, "unexpected argument 'extra'"},
        Bad{{"read"}, "a file is missing for the job 'read'"},
        Bad{{"info", "--offset", "1"}, "--offset and --length do not apply to the job 'info'"},
        Bad{{"read", "f", "--offset", "zz"}, "not a byte offset: 'zz'"},
        Bad{{"read", "f", "--length", "0x100000000"}, "not a byte count: '0x100000000'"},
        Bad{{"erase", "--offset", "0"}, "erase takes --offset and --length together"},
        Bad{{"--trace", ""}, "option '--trace' has an empty value"}, Bad{{"--port"}, "option '--port' needs a value"},
        Bad{{"--port="}, "option '--port' has an empty value"},
        Bad{{"--root", ""}, "option '--root' has an empty value"},
        Bad{{"--yes", "--gps-control", "tool 'arg"}, "option '--gps-control' has no command"},
        Bad{{"--port", std::string(79, 'p')}, "the port name is too long"}, Bad{{"--root", hh.root}, "give --yes"},
        Bad{{"--root", hh.root, "erase"}, "give --yes"}}) {
    RunResult r = RunProgram(hh, bad.args);
    EXPECT_EQ(r.status, 2) << bad.args[0];
    EXPECT_NE(r.output.find(bad.named), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("GPS Firmware Update"), std::string::npos) << bad.args[0];
  }
}

// Both forms of a value reach the same setting: a missing firmware file
// named either way fails at step 1 with that path.
TEST(Program, AValueAfterTheOptionOrAfterAnEqualsSign) {
  Handheld hh;
  std::string missing = hh.root + "/missing.s";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--firmware", missing, "--yes"}, {"--firmware=" + missing, "-y"}}) {
    RunResult r = RunProgram(hh, args);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("the firmware file " + missing + " cannot be opened: No such file or directory"),
              std::string::npos)
        << r.output;
  }
}

// The firmware file is checked before the warning and the GPS control
// command: a refused file never enters the update mode.
TEST(Program, TheFirmwareFileIsCheckedBeforeTheChipIsTouched) {
  Handheld hh;
  std::string fifo = hh.root + "/fifo.s", sparse = hh.root + "/sparse.s", bad = hh.root + "/bad.s";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  int fd = open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(ftruncate(fd, off_t(4) << 30), 0);  // 4 GiB, all holes
  close(fd);
  WriteFile(bad, "S3FF\r\n");
  std::string gpsLog = hh.root + "/gps.log";
  std::string control = hh.root + "/gps-control";
  WriteFile(control, "#!/bin/sh\necho \"$1\" >> '" + gpsLog + "'\n");
  chmod(control.c_str(), 0755);
  struct FileCase {
    std::string path;
    const char* says;
  };
  for (const FileCase& c :
       {FileCase{fifo, "is a FIFO"}, FileCase{hh.root, "is a directory"}, FileCase{"/dev/null", "is a device"},
        FileCase{sparse, "is larger than any firmware file can be"}, FileCase{bad, "IMAGE_ERR_BYTE_COUNT, line 1"}}) {
    auto start = std::chrono::steady_clock::now();
    RunResult r = RunProgram(hh, {"--firmware", c.path, "--gps-control", control, "--yes"});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_NE(r.output.find("Failed to update GPS firmware (1)."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("step 1 failed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("the flash was not touched"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Tap OK to start"), std::string::npos) << r.output;  // no warning
    EXPECT_LT(seconds, 5.0) << c.path;  // nothing is read whole, nothing blocks
  }
  EXPECT_FALSE(Handheld::Exists(gpsLog));  // the GPS control command never ran
}

const char PROMPT[] = "Press Enter (or type y) to start, n to cancel: ";

// At the warning only Enter, y or yes start; n, end of input and Ctrl-C
// cancel before anything is touched. Started here means that the update
// went on to step 3 and found no chip on the port.
TEST(Program, OnlyEnterOrYesStartsAtThePrompt) {
  struct PromptCase {
    const char* what;
    std::string keys;
    int status;
    const char* says;
  };
  const PromptCase cases[] = {
      {"Enter", "\n", 1, "step 3 failed: cannot open"},
      {"y", "y\n", 1, "step 3 failed: cannot open"},
      {"YES", "YES\n", 1, "step 3 failed: cannot open"},
      {"n", "n\n", 4, "cancelled (answered no); nothing was changed."},
      {"something else, then no", "maybe\nno\n", 4, "cancelled (answered no)"},
      {"end of input", "\x04", 4, "cancelled (end of input); nothing was changed."},
      {"Ctrl-C", "\x03", 130, "cancelled by SIGINT; nothing was changed."},
  };
  for (const PromptCase& c : cases) {
    Handheld hh;
    WriteFile(hh.Firmware(), SRecords(TestImage(100)));
    std::string log = hh.root + "/update.log";
    Terminal t(hh, {"--root", hh.root, "--port", hh.root + "/no-such-port"}, log);
    ASSERT_TRUE(t.WaitFor(PROMPT)) << c.what << "\n" << t.screen;
    EXPECT_NE(t.screen.find("Do not power off or disconnect the device until it ends."), std::string::npos) << t.screen;
    t.Type(c.keys);
    EXPECT_EQ(t.Finish(), c.status) << c.what << "\n" << t.screen;
    EXPECT_NE(t.screen.find(c.says), std::string::npos) << c.what << "\n" << t.screen;
    std::string logged = ReadFile(log);
    EXPECT_EQ(logged.find("Press Enter"), std::string::npos) << c.what << ": the prompt went to standard output";
    EXPECT_EQ(logged.find("Tap OK"), std::string::npos) << c.what;
    EXPECT_EQ(Handheld::Exists(hh.Shortcut()), c.status != 1) << c.what;  // a cancel changes nothing
  }
}

// A second update on the same port exits 3 at once, naming the port and the
// process that holds it, and does not disturb the first; another port is
// free.
TEST(Program, ASecondInstanceOnTheSamePortExitsWithThree) {
  Handheld hh;
  WriteFile(hh.Firmware(), SRecords(TestImage(100)));
  std::string port = hh.root + "/ttyGPS";
  Terminal first(hh, {"--root", hh.root, "--port", port});
  ASSERT_TRUE(first.WaitFor(PROMPT)) << first.screen;  // holds the lock while it asks
  auto start = std::chrono::steady_clock::now();
  RunResult second = RunProgram(hh, {"--root", hh.root, "--port", port, "--yes"});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(second.status, 3);
  EXPECT_NE(second.output.find(port + " is in use by `gps-fw-update update`, held by user "), std::string::npos)
      << second.output;
  EXPECT_NE(second.output.find("process " + std::to_string(first.pid)), std::string::npos) << second.output;
  EXPECT_EQ(second.output.find("GPS Firmware Update"), std::string::npos);  // no warning, nothing else
  EXPECT_EQ(std::count(second.output.begin(), second.output.end(), '\n'), 1);
  EXPECT_LT(seconds, 2.0);
  EXPECT_TRUE(Handheld::Exists(hh.Shortcut()));  // the first update is not disturbed

  RunResult busy = RunProgram(hh, {"--root", hh.root, "--port", port, "--yes", "--json"}, "0.05", true);
  EXPECT_EQ(busy.status, 3);
  nlohmann::json j = nlohmann::json::parse(busy.output, nullptr, false);
  ASSERT_TRUE(j.is_object()) << busy.output;
  EXPECT_EQ(j["result"], "busy");
  EXPECT_EQ(j["exitStatus"], 3);
  EXPECT_NE(j["detail"].get<std::string>().find("process " + std::to_string(first.pid)), std::string::npos) << j;

  RunResult other = RunProgram(hh, {"--root", hh.root, "--port", hh.root + "/ttyOther", "--yes"});
  EXPECT_EQ(other.status, 1) << other.output;  // not locked out: it fails at step 3 on its missing port
  EXPECT_NE(other.output.find("step 3 failed"), std::string::npos) << other.output;

  first.Type("n\n");
  EXPECT_EQ(first.Finish(), 4) << first.screen;
}

// The bash completion the program prints offers every option --help
// lists, and every job.
TEST(Program, TheBashCompletionOffersEveryOptionOfTheHelp) {
  Handheld hh;
  RunResult help = RunProgram(hh, {"--help"});
  RunResult completion = RunProgram(hh, {"--bash-completion"});
  ASSERT_EQ(completion.status, 0);
  EXPECT_NE(completion.output.find("complete -F _gps_fw_update gps-fw-update"), std::string::npos);
  size_t options = 0;
  for (size_t at = help.output.find("  --"); at != std::string::npos; at = help.output.find("  --", at + 1)) {
    std::string name = help.output.substr(at + 2, help.output.find_first_of(" =\n", at + 2) - at - 2);
    EXPECT_NE(completion.output.find(" " + name), std::string::npos) << name;
    ++options;
  }
  EXPECT_GT(options, 10u);
  for (const char* job : {"update", "info", "read", "verify", "write", "erase", "ports", "parts"}) {
    EXPECT_NE(completion.output.find(job), std::string::npos) << job;
  }
}

// With --json every ending prints exactly one object on standard output,
// with the keys every report has and the exit status it ends with.
TEST(Program, EveryEndingGivesOneJsonObject) {
  struct Ending {
    std::vector<std::string> args;
    int status;
    const char* result;
    nlohmann::json job;
    nlohmann::json step;
  };
  Handheld hh;
  WriteFile(hh.Root("bad.s"), "S3 not a record\r\n");
  WriteFile(hh.Firmware(), SRecords(TestImage(100)));
  const Ending ENDINGS[] = {
      {{"--bogus", "--json"}, 2, "usage", nullptr, nullptr},
      {{"--json", "frobnicate"}, 2, "usage", nullptr, nullptr},
      {{"--json", "read", "x.bin", "--length", "0"}, 2, "usage", "read", nullptr},
      {{"--json", "-q", "-v", "info"}, 2, "usage", "info", nullptr},
      {{"--json", "--yes", "--firmware", hh.Root("missing.s")}, 1, "failed", "update", "1"},
      {{"--json", "--yes", "--firmware", hh.Root("bad.s")}, 1, "failed", "update", "1"},
      {{"--json", "read", hh.Root("no/such/folder/x.bin")}, 1, "failed", "read", "write"},
      {{"--json", "--yes", "--root", hh.root}, 1, "failed", "update", "3"},  // no chip on the port
  };
  for (const Ending& e : ENDINGS) {
    std::vector<std::string> args = e.args;
    RunResult r = RunProgram(hh, args, "0.05", true);
    std::string what = args[0] + " " + args[1];
    EXPECT_EQ(r.status, e.status) << what << "\n" << r.errors;
    nlohmann::json j = nlohmann::json::parse(r.output, nullptr, false);
    ASSERT_TRUE(j.is_object()) << what << ": not one JSON object:\n" << r.output;
    for (const char* key : {"job", "port", "result", "exitStatus", "step", "detail"}) {
      EXPECT_TRUE(j.contains(key)) << what << ": no " << key;
    }
    EXPECT_EQ(j["result"], e.result) << what;
    EXPECT_EQ(j["exitStatus"], e.status) << what;
    EXPECT_EQ(j["job"], e.job) << what;
    EXPECT_EQ(j["step"], e.step) << what;
    EXPECT_TRUE(j["detail"].is_string() && !j["detail"].get<std::string>().empty()) << what;
  }
}

// The port and the speed default to GPS_FW_UPDATE_PORT and
// GPS_FW_UPDATE_SPEED; an option wins over them; -v says where each came
// from. The port used shows in the failure to open it.
TEST(Program, PortAndSpeedFromTheEnvironmentUnlessGiven) {
  Handheld hh;
  WriteFile(hh.Firmware(), SRecords(TestImage(100)));
  const std::string envPort = hh.Root("ttyFromEnvironment"), optionPort = hh.Root("ttyFromOption");
  struct SettingCase {
    const char* what;
    std::vector<std::string> env;
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const SettingCase cases[] = {
      {"the port from the environment",
       {"GPS_FW_UPDATE_PORT=" + envPort},
       {},
       1,
       "port " + envPort + " (GPS_FW_UPDATE_PORT), speed 115200 (the default)"},
      {"the option wins",
       {"GPS_FW_UPDATE_PORT=" + envPort, "GPS_FW_UPDATE_SPEED=57600"},
       {"--port", optionPort, "--speed", "230400"},
       1,
       "port " + optionPort + " (--port), speed 230400 (--speed)"},
      {"the speed from the environment",
       {"GPS_FW_UPDATE_SPEED=460800"},
       {"--port", optionPort},
       1,
       "port " + optionPort + " (--port), speed 460800 (GPS_FW_UPDATE_SPEED)"},
      {"a speed the environment gets wrong",
       {"GPS_FW_UPDATE_SPEED=fast"},
       {},
       2,
       "GPS_FW_UPDATE_SPEED needs a line speed in baud, not 'fast'"},
      {"a speed no chip holds", {"GPS_FW_UPDATE_SPEED=1000000"}, {}, 2, "no chip's UART comes within 2 % of 1000000"},
  };
  for (const SettingCase& c : cases) {
    std::vector<std::string> args = {"--root", hh.root, "--yes", "-v"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunProgram(hh, args, "0.05", false, c.env);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.what << "\n" << r.output;
    if (c.status == 1) {
      std::string used = c.says.substr(5, c.says.find(' ', 5) - 5);
      EXPECT_NE(r.output.find("cannot open " + used + ": No such file"), std::string::npos) << c.what << r.output;
    }
  }
}

// Step 3 covers many causes; the plain sentence tells them apart, and the
// detail line says what the link saw.
TEST(Program, EachCauseAtStepThreeHasItsOwnSentence) {
  Script boot = ChipScripts::BootUpload(StageOneLoader);
  struct ConnectCase {
    const char* what;
    Script script;  // empty: no chip, the port given below
    std::string port;
    const char* says;
  };
  Handheld hh;
  WriteFile(hh.Root("plain-file"), "not a port");
  const ConnectCase cases[] = {
      {"missing device",
       {},
       hh.Root("ttyMissing"),
       "step 3 failed: cannot open $ROOT/ttyMissing: No such file or directory; the flash was not touched. Try: "
       "check that --port names"},
      {"not a serial device", {}, hh.Root("plain-file"), "cannot open $ROOT/plain-file: not a serial device"},
      {"silent boot ROM",
       {boot[0]},
       "",
       "step 3 failed: no answer from the boot ROM; the flash was not touched. Try: check that the chip is in "
       "update mode and was reset since the last attempt."},
      {"NAK",
       {boot[0], FakeChip::Send({FakeChip::NAK}, "NAK")},
       "",
       "the chip refused a frame (NAK) while uploading the loader to the boot ROM"},
      {"reply cut",
       {boot[0], FakeChip::Send({FakeChip::ACK, 0x00, 0x02, 0x25}, "half a reply")},
       "",
       "a reply was lost or damaged while uploading the loader to the boot ROM"},
  };
  for (const ConnectCase& c : cases) {
    WriteFile(hh.Firmware(), SRecords(TestImage(100)));
    bool scripted = !c.script.empty();
    if (scripted) FakeChip::Start(c.script);
    std::string port = scripted ? FakeChip::Path() : c.port;
    RunResult r = RunProgram(hh, {"--root", hh.root, "--port", port, "--yes"});
    if (scripted) FakeChip::Finish();
    std::string says = c.says;
    size_t at = says.find("$ROOT");
    if (at != std::string::npos) says.replace(at, 5, hh.root);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.output.find("Failed to update GPS firmware (3)."), std::string::npos) << c.what << r.output;
    EXPECT_NE(r.output.find(says), std::string::npos) << c.what << "\n" << r.output;
  }
}

// The parts job lists the agent's catalogue, which the program compiles
// from the agent's own source: every part once, with its ids, size and
// sectors, in the table and in the JSON report; no port is touched (the
// default port does not exist here).
TEST(Program, PartsListsTheAgentsCatalogue) {
  Handheld hh;
  RunResult table = RunProgram(hh, {"--root", hh.root, "--port", hh.root + "/none", "parts"});
  EXPECT_EQ(table.status, 0) << table.output;
  const char* row[] = {"AM29LV800BB", "AMD", "0x0001",        "0x225B",
                       "1 MiB",       "19",  "unlock cycles", "1 x 16 KiB, 2 x 8 KiB, 1 x 32 KiB, 15 x 64 KiB"};
  size_t line = table.output.find("\nAM29LV800BB ");
  ASSERT_NE(line, std::string::npos) << table.output;
  std::string text = table.output.substr(line + 1, table.output.find('\n', line + 1) - line - 1);
  size_t at = 0;
  for (const char* column : row) {
    at = text.find(column, at);
    EXPECT_NE(at, std::string::npos) << column << " in " << text;
  }
  EXPECT_NE(table.output.find("67 parts."), std::string::npos) << table.output;

  RunResult r = RunProgram(hh, {"--root", hh.root, "--port", hh.root + "/none", "parts", "--json"}, "0.05", true);
  EXPECT_EQ(r.status, 0) << r.errors;
  nlohmann::json j = nlohmann::json::parse(r.output, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.output;
  EXPECT_EQ(j["job"], "parts");
  EXPECT_EQ(j["result"], "ok");
  ASSERT_EQ(j["parts"].size(), 67u);
  std::set<std::string> names;
  for (const nlohmann::json& p : j["parts"]) {
    names.insert(p["name"].get<std::string>());
    uint64_t bytes = 0;
    for (const nlohmann::json& region : p["regions"])
      bytes += region["sectors"].get<uint64_t>() * region["sectorBytes"].get<uint64_t>();
    EXPECT_EQ(bytes, p["chipBytes"].get<uint64_t>()) << p["name"] << ": the regions cover the part";
    EXPECT_EQ(p["busWidths"], nlohmann::json::parse("[16, 32]"));
  }
  EXPECT_EQ(names.size(), 67u) << "each part once";
  const nlohmann::json* am = nullptr;
  for (const nlohmann::json& p : j["parts"]) {
    if (p["name"] == "AM29LV800BB") am = &p;
  }
  ASSERT_NE(am, nullptr);
  EXPECT_EQ((*am)["maker"], "AMD");
  EXPECT_EQ((*am)["makerId"], "0x0001");
  EXPECT_EQ((*am)["deviceId"], "0x225B");
  EXPECT_EQ((*am)["chipBytes"], 1024 * 1024);
  EXPECT_EQ((*am)["commandSet"], "A");
}

// The lock names the job its holder runs, read from the holder's own
// arguments: here a read, waiting for the boot ROM's answer on a chip that
// says nothing.
TEST(Program, TheLockNamesTheHoldersJob) {
  Handheld holderHh, hh;
  WriteFile(hh.Firmware(), SRecords(TestImage(100)));
  FakeChip::Start({FakeChip::Pause(3000)});
  char* device = realpath(FakeChip::Path(), nullptr);
  ASSERT_NE(device, nullptr);
  std::string name = std::string(device).substr(5);  // after "/dev/", each '/' as '_'
  std::free(device);
  std::replace(name.begin(), name.end(), '/', '_');
  std::string lock = TestSupport::ScratchDir::Locks() + "/LCK.." + name;
  RunResult holder = {0, "", ""};
  std::thread reading([&] {
    holder = RunProgram(holderHh, {"--port", FakeChip::Path(), "read", holderHh.root + "/out.bin"}, "1");
  });
  for (int i = 0; i < 200 && access(lock.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  RunResult second = RunProgram(hh, {"--root", hh.root, "--port", FakeChip::Path(), "--yes"});
  reading.join();
  FakeChip::Finish();  // the holder's boot upload went unanswered
  EXPECT_EQ(second.status, 3) << second.output;
  EXPECT_NE(second.output.find("is in use by `gps-fw-update read`, held by user "), std::string::npos) << second.output;
  EXPECT_EQ(holder.status, 1) << holder.output;  // its open found no boot ROM
}

// A GPS control command that fails is named on a warning line at each
// switch of the mode, and a failure to reach the chip names it as the
// likely cause (the job goes on to open the port all the same).
TEST(Program, AFailingGpsControlCommandIsNamedAtEachSwitch) {
  Handheld hh;
  WriteFile(hh.Firmware(), SRecords(TestImage(100)));
  std::string exits = hh.Root("exits-3"), killed = hh.Root("killed"), missing = hh.Root("missing");
  WriteFile(exits, "#!/bin/sh\nexit 3\n");
  WriteFile(killed, "#!/bin/sh\nkill -TERM $$\n");
  chmod(exits.c_str(), 0755);
  chmod(killed.c_str(), 0755);
  struct ControlCase {
    std::string command;
    std::string on, off;  // the problem of the switch into the update mode and of the switch back
  };
  const std::string notStarted = "cannot start '" + missing + "': No such file or directory";
  const ControlCase cases[] = {
      {exits, "'" + exits + " 1' exited with status 3", "'" + exits + " 0' exited with status 3"},
      {killed + " now", "'" + killed + " now 1' was ended by signal 15",
       "'" + killed + " now 0' was ended by signal 15"},
      {missing + " x", notStarted, notStarted},
  };
  for (const ControlCase& c : cases) {
    RunResult r = RunProgram(
        hh, {"--root", hh.root, "--port", hh.Root("ttyMissing"), "--gps-control", c.command, "--yes"}, "0.05", true);
    EXPECT_EQ(r.status, 1) << c.command;
    const std::string warning = "gps-fw-update: warning: the GPS control command failed: ";
    size_t on = r.errors.find(warning + c.on + "\n");
    size_t off = r.errors.rfind(warning + c.off + "\n");
    EXPECT_NE(on, std::string::npos) << r.errors;
    EXPECT_NE(off, std::string::npos) << r.errors;
    EXPECT_LT(on, off) << r.errors;
    EXPECT_NE(r.errors.find("No such file or directory, likely because the GPS control command failed (" + c.on + ")"),
              std::string::npos)
        << r.errors;
  }
}

TEST(Program, AWholeUpdateExitsWithZero) {
  Handheld hh;
  Bytes image = TestImage(6000);
  WriteFile(hh.Firmware(), SRecords(image));
  FakeChip::Start(BlankUpdate(image));
  // The scripted chip plays the fixed sequence's plain programming pass.
  RunResult r = RunProgram(hh, {"--root", hh.root, "--port", FakeChip::Path(), "--yes", "--no-compress", "--full"});
  EXPECT_EQ(FakeChip::Finish(), "");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Update GPS firmware successfully!"), std::string::npos);
  // The handheld's tap and battery pull are not the command line's: it says
  // where the chip is, with no mode line given to switch it back.
  EXPECT_EQ(r.output.find("tap OK"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("battery"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("The GPS chip waits in its boot ROM: reset it"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Programmed 6 KiB, 6 KiB on the line."), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Programming: done, 6000 bytes"), std::string::npos) << r.output;
  EXPECT_FALSE(Handheld::Exists(hh.Firmware()));
  EXPECT_FALSE(Handheld::Exists(hh.Shortcut()));
}

}  // namespace
