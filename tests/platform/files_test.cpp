// The files the program writes: a job's output replaces its file whole
// through an unpredictable new file, the trace is written in place, and
// neither goes through a link or into a device, a FIFO, a directory or a
// file with other names; and the identity that tells whether a path still
// names the file that was read.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "tests/support/scratch_dir.h"

namespace {

// A scratch folder of the test's own.
struct Folder {
  // The order of these members matters: path is initialised from dir.Path(), so dir has to be
  // constructed first.
  TestSupport::ScratchDir dir{"files"};
  std::string path = dir.Path();
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  // Lists by name without opening anything, so a FIFO or a dangling link in the folder is counted
  // like a file. The set makes two listings comparable whatever order readdir gives.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    DIR* d = opendir(path.c_str());
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
    return names;
  }
};

void Put(const std::string& path, const std::string& text, mode_t mode = 0644) {
  // The stream is a temporary that is flushed and closed at the end of this statement. An existing
  // file is truncated and keeps its inode, which the "in place" identity case relies on.
  std::ofstream(path, std::ios::binary) << text;
  // Sets the mode outright, so the umask has no part in it.
  chmod(path.c_str(), mode);
}

// Follows links, and gives "" for a file that cannot be opened just as for an empty one, so a
// check for absence uses Status instead.
std::string Get(const std::string& path) {
  std::stringstream ss;
  ss << std::ifstream(path, std::ios::binary).rdbuf();
  return ss.str();
}

// Uses lstat, so a link is described itself and not its target. When nothing stands at path the
// struct stays zeroed, and the tests read st_ino == 0 as "no such file".
struct stat Status(const std::string& path) {
  struct stat st = {};
  lstat(path.c_str(), &st);
  return st;
}

// An array and not a pointer, so sizeof DATA - 1 is the text's length without its terminator: 14 -
// 1 = 13 bytes.
const char DATA[] = "flash content";

// One way the output path can stand: made by setup, written with DATA, what
// the write says (a part of its refusal; "" for a write), and what must
// hold after it.
struct OutputCase {
  const char* what;
  std::function<std::string(const Folder&)> setup;  // gives the output path
  const char* refusal;
  std::function<void(const Folder&, const std::string& path)> check;
};

TEST(OutputFile, WrittenWholeOrRefusedBeforeAnythingIsTouched) {
  // Fixes the mode of new files whatever umask the test was started with: 0666 less 022 gives the
  // 0644 that the first case expects.
  umask(022);
  const OutputCase cases[] = {
      {"a new file", [](const Folder& f) { return f / "out.bin"; }, "",
       [](const Folder&, const std::string& path) { EXPECT_EQ(Status(path).st_mode & 07777, 0644u); }},
      {"an existing private file keeps its permissions",
       [](const Folder& f) {
         // 0600 differs from the 0644 of a new file, so a replacement that did not carry the old
         // mode over would show.
         Put(f / "out.bin", "old", 0600);
         return f / "out.bin";
       },
       "", [](const Folder&, const std::string& path) { EXPECT_EQ(Status(path).st_mode & 07777, 0600u); }},
      {"a link planted at the old temporary name is not followed",
       [](const Folder& f) {
         Put(f / "victim", "victim");
         symlink((f / "victim").c_str(), (f / "out.bin.part").c_str());
         return f / "out.bin";
       },
       "",
       [](const Folder& f, const std::string&) {
         EXPECT_EQ(Get(f / "victim"), "victim");
         // The planted link must also survive as a link: neither followed, nor removed, nor
         // renamed away.
         EXPECT_TRUE(S_ISLNK(Status(f / "out.bin.part").st_mode));
       }},
      {"a symbolic link to a file",
       [](const Folder& f) {
         Put(f / "victim", "victim");
         // Two mistakes are told apart here: writing through the link would change victim, and
         // renaming over it would turn out.bin into a regular file.
         symlink((f / "victim").c_str(), (f / "out.bin").c_str());
         return f / "out.bin";
       },
       "is a symbolic link",
       [](const Folder& f, const std::string& path) {
         EXPECT_EQ(Get(f / "victim"), "victim");
         EXPECT_TRUE(S_ISLNK(Status(path).st_mode));
       }},
      {"a dangling symbolic link",
       [](const Folder& f) {
         // An open that creates missing files would follow this link and make "nowhere", so the
         // check looks for the target and not only at the link.
         symlink((f / "nowhere").c_str(), (f / "out.bin").c_str());
         return f / "out.bin";
       },
       "is a symbolic link", [](const Folder& f, const std::string&) { EXPECT_FALSE(Status(f / "nowhere").st_ino); }},
      {"a FIFO",
       [](const Folder& f) {
         // Nobody reads this FIFO, so a plain blocking open for writing would hang the test
         // instead of failing it.
         mkfifo((f / "fifo").c_str(), 0644);
         return f / "fifo";
       },
       "is a FIFO", [](const Folder&, const std::string& path) { EXPECT_TRUE(S_ISFIFO(Status(path).st_mode)); }},
      {"a device", [](const Folder&) { return std::string("/dev/null"); }, "is a device",
       [](const Folder&, const std::string& path) { EXPECT_TRUE(S_ISCHR(Status(path).st_mode)); }},
      {"a directory", [](const Folder& f) { return f.path; }, "is a directory",
       [](const Folder&, const std::string& path) { EXPECT_TRUE(S_ISDIR(Status(path).st_mode)); }},
      {"a file with a second name",
       [](const Folder& f) {
         Put(f / "other", "shared");
         // A hard link raises the link count to 2, the number in the refusal. Replacing out.bin by
         // a rename would part the two names: "other" would keep the old text while out.bin got
         // the new.
         link((f / "other").c_str(), (f / "out.bin").c_str());
         return f / "out.bin";
       },
       "has 2 names",
       [](const Folder& f, const std::string& path) {
         EXPECT_EQ(Get(path), "shared");
         EXPECT_EQ(Get(f / "other"), "shared");
       }},
      {"a missing folder", [](const Folder& f) { return f / "missing/out.bin"; }, "cannot be created",
       [](const Folder& f, const std::string&) { EXPECT_FALSE(Status(f / "missing").st_ino); }},
  };
  for (const OutputCase& c : cases) {
    Folder folder;
    std::string path = c.setup(folder);
    // Taken after setup, so the victims and links it planted count as already there.
    std::set<std::string> before = folder.Names();
    // The check alone comes first and must reach the same verdict as the write below, without
    // creating or removing a name.
    std::string checked = Platform::OutputFileProblem(path.c_str());
    EXPECT_EQ(folder.Names(), before) << c.what << ": the check leaves nothing behind";
    std::string problem = Platform::WriteOutputFile(path.c_str(), DATA, sizeof DATA - 1);
    if (*c.refusal) {
      EXPECT_NE(checked.find(c.refusal), std::string::npos) << c.what << ": " << checked;
      EXPECT_NE(problem.find(c.refusal), std::string::npos) << c.what << ": " << problem;
      EXPECT_EQ(folder.Names(), before) << c.what;
    } else {
      EXPECT_EQ(checked, "") << c.what;
      EXPECT_EQ(problem, "") << c.what;
      EXPECT_EQ(Get(path), DATA) << c.what;
      std::set<std::string> after = before;
      // Cuts the folder and its '/' off the path, leaving "out.bin". The insert changes nothing if
      // the file existed before. The device and directory cases, whose paths do not lie inside the
      // folder, are refused and so never get here.
      after.insert(path.substr(folder.path.size() + 1));
      EXPECT_EQ(folder.Names(), after) << c.what << ": no temporary file stays";
    }
    c.check(folder, path);
  }
}

// As root, a file of another user stays theirs, with its permissions.
TEST(OutputFile, AnotherUsersFileKeepsItsOwnerAndPermissions) {
  struct passwd* nobody = getpwnam("nobody");
  // Only root can count on giving a file away with chown, so other users skip the test instead of
  // failing it.
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  Folder folder;
  std::string path = folder / "theirs.bin";
  Put(path, "old", 0640);
  ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  EXPECT_EQ(Platform::WriteOutputFile(path.c_str(), DATA, sizeof DATA - 1), "");
  struct stat st = Status(path);
  // A new file made by root would belong to root, so these checks fail unless the owner and group
  // are carried over to the replacement.
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_gid, nobody->pw_gid);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Get(path), DATA);
}

// A write that fails half way (the file size limit) leaves the old file as
// it was and no temporary file.
TEST(OutputFile, AFailedWriteLeavesTheOldFileAndNothingElse) {
  Folder folder;
  std::string path = folder / "out.bin";
  Put(path, "old");
  std::fflush(nullptr);
  // The size limit and the signal setting apply to a whole process, so a child takes them on and
  // the test runner stays unlimited.
  pid_t pid = fork();
  if (pid == 0) {
    // Going over the limit raises SIGXFSZ, which by default kills the process. Ignored, it lets
    // the write fail with an error that WriteOutputFile can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // Four bytes, soft and hard: less than the 13 of DATA, so the write cannot complete.
    struct rlimit limit = {4, 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string problem = Platform::WriteOutputFile(path.c_str(), DATA, sizeof DATA - 1);
    // The verdict travels as the exit status, since a failed expectation in the child would not
    // reach the parent. _exit also keeps the child from running on into the other tests or
    // destroying folder, which the parent still needs.
    _exit(problem.find("cannot be written") != std::string::npos ? 0 : 1);
  }
  // -1 does not read as a normal exit, so a failed waitpid fails the test.
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Get(path), "old");
  EXPECT_EQ(folder.Names(), std::set<std::string>{"out.bin"});
}

TEST(LogFile, WrittenInPlaceOnlyIntoARegularFileWithOneName) {
  umask(022);
  struct LogCase {
    const char* what;
    std::function<std::string(const Folder&)> setup;
    const char* refusal;
    // Compared only after a successful open; the 0 of the refused cases is a filler.
    mode_t mode;  // of the written log
  };
  const LogCase cases[] = {
      {"a new file", [](const Folder& f) { return f / "trace.txt"; }, "", 0644},
      {"an existing private file, emptied",
       [](const Folder& f) {
         // 25 characters against the 6 of "frame\n": if the old text were not cut off, its tail
         // would show in the comparison.
         Put(f / "trace.txt", "an older and longer trace", 0600);
         return f / "trace.txt";
       },
       "", 0600},
      {"a symbolic link",
       [](const Folder& f) {
         Put(f / "victim", "victim");
         symlink((f / "victim").c_str(), (f / "trace.txt").c_str());
         return f / "trace.txt";
       },
       "is a symbolic link", 0},
      {"a FIFO, without waiting for a reader",
       [](const Folder& f) {
         mkfifo((f / "fifo").c_str(), 0644);
         return f / "fifo";
       },
       "is a FIFO", 0},
      {"a device", [](const Folder&) { return std::string("/dev/full"); }, "is a device", 0},
      {"a file with a second name",
       [](const Folder& f) {
         Put(f / "other", "shared");
         link((f / "other").c_str(), (f / "trace.txt").c_str());
         return f / "trace.txt";
       },
       "has 2 names", 0},
  };
  for (const LogCase& c : cases) {
    Folder folder;
    std::string path = c.setup(folder);
    // 0 for the new file, which has no earlier inode to compare with; the last check of the loop
    // is then skipped.
    ino_t inode = Status(path).st_ino;
    std::string problem;
    Platform::Stream log = Platform::OpenLogFile(path.c_str(), &problem);
    if (*c.refusal) {
      EXPECT_FALSE(log) << c.what;
      EXPECT_NE(problem.find(c.refusal), std::string::npos) << c.what << ": " << problem;
      // Only the link case has a victim and only the second-name case an "other"; elsewhere Status
      // gives inode 0 and the content check is passed over.
      if (Status(folder / "victim").st_ino) {
        EXPECT_EQ(Get(folder / "victim"), "victim") << c.what;
      }
      if (Status(folder / "other").st_ino) {
        EXPECT_EQ(Get(folder / "other"), "shared") << c.what;
      }
      continue;
    }
    ASSERT_TRUE(log) << c.what << ": " << problem;
    std::fputs("frame\n", log.get());
    // The line may still sit in the stream's buffer, so the stream is let go before the file is
    // read back.
    log.reset();
    EXPECT_EQ(Get(path), "frame\n") << c.what;
    EXPECT_EQ(Status(path).st_mode & 07777, c.mode) << c.what;
    if (inode) {
      // The opposite of an output file: the log keeps its inode, as it is emptied and not
      // replaced.
      EXPECT_EQ(Status(path).st_ino, inode) << c.what << ": written in place";
    }
  }
}

// The identity taken when a file is read tells it from a file put in its
// place and from the same file changed since.
TEST(FileIdentity, TellsTheFileThatWasReadFromWhatReplacedIt) {
  struct IdentityCase {
    const char* what;
    std::function<void(const std::string& path, const Folder&)> change;
    // What SameFile must answer. Merely reading the file may move its access time, and that must
    // not count as a change.
    bool same;
  };
  const IdentityCase cases[] = {
      {"untouched", [](const std::string&, const Folder&) {}, true},
      {"read again", [](const std::string& path, const Folder&) { Get(path); }, true},
      {"another file moved over it",
       [](const std::string& path, const Folder& f) {
         // The text is the same too, so neither size nor content can tell the two files apart.
         Put(f / "new.s", "S3 version 1");  // the same size
         rename((f / "new.s").c_str(), path.c_str());
       },
       false},
      {"rewritten in place, same size", [](const std::string& path, const Folder&) { Put(path, "S3 version 2"); },
       false},
      {"grown in place",
       [](const std::string& path, const Folder&) { std::ofstream(path, std::ios::app) << "S3 more"; }, false},
  };
  for (const IdentityCase& c : cases) {
    Folder folder;
    std::string path = folder / "firmware.s";
    Put(path, "S3 version 1");
    // An old modification time, as a firmware file has when it was copied
    // there earlier: a change now cannot fall in the same clock tick.
    struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    // Has to come before the first identity is taken, or setting the times would itself be a
    // change to the file.
    ASSERT_EQ(utimes(path.c_str(), old), 0);
    Platform::FileIdentity read, now;
    ASSERT_TRUE(Platform::IdentifyFile(path.c_str(), &read));
    c.change(path, folder);
    // Looks the path up afresh, so after the rename it describes the file that was moved there.
    ASSERT_TRUE(Platform::IdentifyFile(path.c_str(), &now));
    EXPECT_EQ(Platform::SameFile(read, now), c.same) << c.what;
  }
  Platform::FileIdentity none;
  EXPECT_FALSE(Platform::IdentifyFile("/nonexistent/firmware.s", &none));
}

}  // namespace
