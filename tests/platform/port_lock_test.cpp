// The port's lock, as serial tools share it: LCK..<device> in the lock
// folder (GPS_FW_UPDATE_LOCK_DIR here, a folder of the test's own), the
// holder's process id as ten characters and a newline, a stale lock taken
// over, a live one of any user reported and left unwritten, and anything
// else at the lock's path refused. Each guard is taken in a child process,
// as each update is a process of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "tests/support/scratch_dir.h"

namespace {

// A scratch folder of the test's own.
struct Folder {
  TestSupport::ScratchDir dir{"lock"};
  std::string path = dir.Path();
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

std::string Get(const std::string& path) {
  std::stringstream ss;
  ss << std::ifstream(path, std::ios::binary).rdbuf();
  return ss.str();
}

void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Where the lock of device lies: LCK.. and the device's path after /dev/
// (else without its leading '/'), each '/' as '_'.
std::string LockPath(const Folder& locks, std::string device) {
  device.erase(0, device.compare(0, 5, "/dev/") == 0 ? 5 : 1);
  std::replace(device.begin(), device.end(), '/', '_');
  return locks / ("LCK.." + device);
}

// The lock text serial tools write for pid.
std::string PidText(long pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}

// A process id that no process has: a child's, after it has ended.
long EndedPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// A child process that takes the guard for device with lockDir as the
// lock folder, reports its result and text through a pipe, then holds the
// guard until it is told to end (Release) and ends through exit, which
// removes its lock.
struct Contender {
  pid_t pid = -1;
  int report = -1;   // result letter and text from the child
  int release = -1;  // closed to let the child end
  char result = '?';
  std::string text;

  Contender(const std::string& lockDir, const std::string& device) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    std::fflush(nullptr);
    pid = fork();
    if (pid == 0) {
      close(up[0]);
      close(down[1]);
      setenv("GPS_FW_UPDATE_LOCK_DIR", lockDir.c_str(), 1);
      Platform::SetSerialDevice(device.c_str());
      Platform::GuardResult r = Platform::CreateInstanceGuard("_VRO_GPS_FW_UPDATE_MUTEX_");
      std::string said = r == Platform::GUARD_OWNED             ? "O"
                         : r == Platform::GUARD_ALREADY_RUNNING ? std::string("R") + Platform::GuardHolder()
                                                                : std::string("E") + Platform::GuardErrorText();
      if (write(up[1], said.data(), said.size()) < 0) _exit(2);
      close(up[1]);
      char c;
      while (read(down[0], &c, 1) > 0) {
      }
      std::exit(0);
    }
    close(up[1]);
    close(down[0]);
    report = up[0];
    release = down[1];
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(report, buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
    if (!said.empty()) {
      result = said[0];
      text = said.substr(1);
    }
  }
  void Release() {
    if (release >= 0) close(release);
    release = -1;
    if (pid > 0) waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Contender() {
    Release();
    if (report >= 0) close(report);
  }
};

// The lock's name for a device: the path after /dev/, '/' as '_'.
TEST(PortLock, NamedAsSerialToolsNameIt) {
  Folder locks;
  int master, slave;
  char name[64];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  std::string link = locks / "ttyGPS";  // an alias of the pseudo-terminal
  ASSERT_EQ(symlink(name, link.c_str()), 0);
  std::string expected = LockPath(locks, name);
  ASSERT_EQ(expected.find("/LCK..pts_"), locks.path.size()) << expected;
  {
    Contender first(locks.path, link);
    ASSERT_EQ(first.result, 'O') << first.text;
    EXPECT_EQ(Get(expected), PidText(first.pid));
    struct stat st;
    ASSERT_EQ(lstat(expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    Contender second(locks.path, name);  // the device itself, not the alias
    EXPECT_EQ(second.result, 'R') << second.text;
    EXPECT_NE(second.text.find("process " + std::to_string(first.pid)), std::string::npos) << second.text;
  }
  struct stat st;
  EXPECT_NE(lstat(expected.c_str(), &st), 0) << "the lock goes with its holder";
  close(master);
  close(slave);
}

// What stands at the lock's path before an update starts, and what the
// update makes of it.
struct LockCase {
  const char* what;
  std::function<void(const std::string& lock)> setup;
  char result;         // 'O' owned, 'R' held by another, 'E' refused
  std::string says;    // part of the holder or error text
  bool lockUnchanged;  // the lock's path holds what setup put there
};

TEST(PortLock, StaleTakenOverLiveReportedAnythingElseRefused) {
  const std::string me = getpwuid(geteuid())->pw_name;
  const long live = long(getpid());
  const long ended = EndedPid();
  const LockCase cases[] = {
      {"no lock", [](const std::string&) {}, 'O', "", false},
      {"a stale lock of an ended process", [ended](const std::string& lock) { Put(lock, PidText(ended)); }, 'O', "",
       false},
      {"a lock naming no process", [](const std::string& lock) { Put(lock, "garbage\n"); }, 'O', "", false},
      {"a lock of a live terminal program", [live](const std::string& lock) { Put(lock, PidText(live)); }, 'R',
       "held by user " + me + ", process " + std::to_string(live), true},
      {"a lock in the short form some tools write",
       [live](const std::string& lock) { Put(lock, std::to_string(live) + "\n"); }, 'R',
       "process " + std::to_string(live), true},
      {"a symbolic link", [](const std::string& lock) { symlink((lock + ".victim").c_str(), lock.c_str()); }, 'E',
       "is a symbolic link", true},
      {"a FIFO", [](const std::string& lock) { mkfifo(lock.c_str(), 0666); }, 'E', "is a FIFO of user " + me, true},
      {"a directory", [](const std::string& lock) { mkdir(lock.c_str(), 0777); }, 'E', "is a directory", true},
  };
  for (const LockCase& c : cases) {
    Folder locks;
    std::string device = locks / "ttyGPS";
    std::string lock = LockPath(locks, device);
    c.setup(lock);
    struct stat before = {};
    lstat(lock.c_str(), &before);
    std::string text = S_ISREG(before.st_mode) ? Get(lock) : "";
    Contender contender(locks.path, device);
    EXPECT_EQ(contender.result, c.result) << c.what << ": " << contender.text;
    EXPECT_NE(contender.text.find(c.says), std::string::npos) << c.what << ": " << contender.text;
    struct stat after = {};
    lstat(lock.c_str(), &after);
    if (c.lockUnchanged) {
      EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
      EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
      if (S_ISREG(after.st_mode)) {
        EXPECT_EQ(Get(lock), text) << c.what;
      }
    } else {
      EXPECT_EQ(Get(lock), PidText(contender.pid)) << c.what;
    }
    struct stat victim;
    EXPECT_NE(lstat((lock + ".victim").c_str(), &victim), 0) << c.what << ": nothing made through the link";
  }
}

// A live lock of another user is named with that user and never written
// into, also by root.
TEST(PortLock, ALiveLockOfAnotherUserIsReportedAndLeftAlone) {
  struct passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "needs the user nobody";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  Folder locks;
  std::string device = locks / "ttyGPS";
  std::string lock = LockPath(locks, device);
  Put(lock, PidText(1));
  ASSERT_EQ(chown(lock.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(chmod(lock.c_str(), 0666), 0);
  Contender contender(locks.path, device);
  EXPECT_EQ(contender.result, 'R') << contender.text;
  EXPECT_NE(contender.text.find("held by user nobody, process 1"), std::string::npos) << contender.text;
  EXPECT_EQ(Get(lock), PidText(1));
  struct stat st;
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
}

TEST(PortLock, AMissingLockFolderIsNamed) {
  Folder locks;
  Contender contender(locks / "missing", locks / "ttyGPS");
  EXPECT_EQ(contender.result, 'E');
  EXPECT_NE(contender.text.find(locks / "missing"), std::string::npos) << contender.text;
  EXPECT_NE(contender.text.find("No such file or directory"), std::string::npos) << contender.text;
}

}  // namespace
