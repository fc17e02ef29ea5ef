// The gps-fw-update program as a subprocess: options, exit statuses, the
// second instance, and one whole update against the scripted chip with the
// images the program carries.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "app_fixture.h"

namespace {

TEST(Program, OptionsAndUsageErrors) {
  Handheld hh;
  RunResult help = RunProgram(hh, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--gps-control CMD"), std::string::npos);
  RunResult version = RunProgram(hh, {"--version"});
  EXPECT_EQ(version.status, 0);
  // Searching back from position 0 can match only at the very start, so the version text must open
  // the output and not merely occur in it.
  EXPECT_EQ(version.output.rfind("gps-fw-update ", 0), 0u);
  // Each usage error names what it refused.
  struct Bad {
    std::vector<std::string> args;
    const char* named;
  };
  // In "-yq" the cluster is taken apart: y passes, and the message names only '-q'. "--port" comes
  // last, so nothing is left to be its argument.
  for (const Bad& bad : {Bad{{"--bogus"}, "unknown option '--bogus'"},
                         Bad{{"-yq"}, "unknown option '-q'"},
                         Bad{{"extra"}, "unexpected argument 'extra'"},
                         Bad{{"--port"}, "an argument is missing for '--port'"},
                         Bad{{"--port", std::string(79, 'p')}, "the port name is too long"}}) {
    RunResult r = RunProgram(hh, bad.args);
    EXPECT_EQ(r.status, 2) << bad.args[0];
    EXPECT_NE(r.output.find(bad.named), std::string::npos) << r.output;
    // The title must be absent, which shows that the arguments are refused before the update
    // announces itself.
    EXPECT_EQ(r.output.find("GPS Firmware Update"), std::string::npos) << bad.args[0];
  }
}

TEST(Program, AFailedStepExitsWithOne) {
  Handheld hh;
  // No firmware file is written first, so the update fails at step 1 while opening the image. The
  // shortcut must be gone even after this failure.
  RunResult r = RunProgram(hh, {"--root", hh.root, "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Failed to update GPS firmware (1)."), std::string::npos);
  EXPECT_NE(r.output.find("IMAGE_ERR_OPEN"), std::string::npos);
  EXPECT_FALSE(Handheld::Exists(hh.Shortcut()));
}

TEST(Program, ASecondInstanceSaysSoAndExitsWithThree) {
  Handheld hh;
  // The lock is held under the same root the program is given, and stays held until close, so
  // close must come after the run. LOCK_NB makes a lock already taken fail the assertion instead
  // of hanging the test.
  int lock = open((hh.root + "/_VRO_GPS_FW_UPDATE_MUTEX_.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  RunResult r = RunProgram(hh, {"--root", hh.root, "--yes"});
  close(lock);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.output.find("already running"), std::string::npos);
  EXPECT_EQ(r.output.find("GPS Firmware Update"), std::string::npos);  // no warning, nothing else
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1);
  EXPECT_TRUE(Handheld::Exists(hh.Shortcut()));  // the running update is not disturbed
}

TEST(Program, AWholeUpdateExitsWithZero) {
  Handheld hh;
  Bytes image = TestImage(6000);
  WriteFile(hh.Firmware(), SRecords(image));
  // The chip has to be started before the program, which opens its path as the port. The 6000
  // bytes of the image come back in the programming line below.
  FakeChip::Start(BlankUpdate(image));
  RunResult r = RunProgram(hh, {"--root", hh.root, "--port", FakeChip::Path(), "--yes"});
  EXPECT_EQ(FakeChip::Finish(), "");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Update GPS firmware successfully!"), std::string::npos);
  EXPECT_NE(r.output.find("Programming: done, 6000 bytes"), std::string::npos) << r.output;
  EXPECT_FALSE(Handheld::Exists(hh.Firmware()));
  EXPECT_FALSE(Handheld::Exists(hh.Shortcut()));
}

}  // namespace
