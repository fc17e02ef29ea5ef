// The port's lock on POSIX, as serial tools share it on Linux: a file
// LCK..<device> in the lock folder holding the holder's process id as ten
// characters right-aligned and a newline. It is made whole in a new file
// and linked into place, so it appears exclusively, with its content, and
// never through a link; the holder also keeps it flock'ed, so that a second
// update sees it held even before it reads the id. A lock whose process is
// gone is taken over; a live one, or anything else at the lock's path, is
// reported with its owner and left as it is. The exclusive open of the
// device stays the second guard.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char LOCK_DIR[] = "/run/lock";
const char LOCK_DIR_VARIABLE[] = "GPS_FW_UPDATE_LOCK_DIR";
const char LOCK_PREFIX[] = "LCK..";
// Rounds of create, find a stale lock, remove it: more mean that others keep
// making and dropping the lock at the same moment.
const int ATTEMPTS = 8;

struct Guard {
  std::string device;  // the resolved device path
  std::string lockPath;
  std::string holder;  // who holds the lock, as the message names them
  long holderPid = 0;  // 0: not known
  std::string error;
  int fd = -1;  // the lock file held open, and so flock'ed, while owned
};

// The update's own guard, held until the process ends.
Guard gGuard;

std::string SystemText() {
  return std::strerror(errno);
}

// The folder of the lock files: the variable's when set, else the system's.
std::string LockDir() {
  const char* dir = std::getenv(LOCK_DIR_VARIABLE);
  return dir && *dir ? dir : LOCK_DIR;
}

// The device's resolved path; a device that does not exist keeps its path.
std::string Resolved(const char* device) {
  char* resolved = realpath(device, nullptr);
  std::string out = resolved ? resolved : device;
  std::free(resolved);
  return out;
}

// The lock's device part: for a device under /dev/ the path after it, for
// any other the whole path without its leading '/', every '/' then '_'
// ("ttyUSB0", "pts_3", "tmp_rig_ttyGPS").
std::string LockName(const std::string& device) {
  std::string name = device.compare(0, 5, "/dev/") == 0 ? device.substr(5) : device;
  while (!name.empty() && name[0] == '/') name.erase(0, 1);
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name;
}

std::string UserName(uid_t uid) {
  struct passwd* pw = getpwuid(uid);
  return pw ? pw->pw_name : "uid " + std::to_string(uid);
}

// The name the system gives a running process ("minicom"); "" when unknown.
std::string ProcessName(long pid) {
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
  return name;
}

// The process id in a lock file's text: ten characters right-aligned and a
// newline, or any decimal number among blanks; 0 when there is none.
long ReadPid(int fd) {
  char text[32] = "";
  ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  text[n] = '\0';
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  while (*end == ' ' || *end == '\n') ++end;
  return *end == '\0' && pid > 0 ? pid : 0;
}

bool ProcessAlive(long pid) {
  return pid > 0 && pid != long(getpid()) && (kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// "held by user nobody, process 4242 (minicom)".
std::string HolderText(uid_t owner, long pid) {
  std::string text = "held by user " + UserName(owner);
  if (pid > 0) text += ", process " + std::to_string(pid);
  std::string name = pid > 0 ? ProcessName(pid) : "";
  if (!name.empty()) text += " (" + name + ")";
  return text;
}

const char* KindOf(mode_t mode) {
  return S_ISDIR(mode)                    ? "a directory"
         : S_ISFIFO(mode)                 ? "a FIFO"
         : S_ISLNK(mode)                  ? "a symbolic link"
         : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                          : "not a regular file";
}

bool StillNamed(int fd, const std::string& lockPath) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && lstat(lockPath.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
         held.st_dev == named.st_dev;
}

// The lock goes when its holder lets it go, unless another has taken its
// place since.
void Release(Guard& g) {
  if (g.fd < 0) return;
  if (StillNamed(g.fd, g.lockPath)) unlink(g.lockPath.c_str());
  close(g.fd);
  g.fd = -1;
}

void RemoveLockFile() {
  Release(gGuard);
}

enum Attempt { ATTEMPT_OWNED, ATTEMPT_TAKEN, ATTEMPT_AGAIN, ATTEMPT_FAILED };

Attempt Failed(Guard& g, const std::string& why) {
  g.error = why;
  return ATTEMPT_FAILED;
}

// Makes the lock whole in a new file of the lock folder and links it to
// the lock's path: ATTEMPT_OWNED with g.fd set, ATTEMPT_TAKEN when
// something stands there.
Attempt Create(Guard& g) {
  uint8_t random[8];
  if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random))
    return Failed(g, "no random name: " + SystemText());
  char name[48];
  std::snprintf(name, sizeof name, "/.LTMP.%ld.%02x%02x%02x%02x%02x%02x%02x%02x", long(getpid()), random[0], random[1],
                random[2], random[3], random[4], random[5], random[6], random[7]);
  std::string temporary = LockDir() + name;
  int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Failed(g, LockDir() + ": " + SystemText());
  char pid[16];
  int n = std::snprintf(pid, sizeof pid, "%10ld\n", long(getpid()));
  bool made = fchmod(fd, 0644) == 0 && write(fd, pid, size_t(n)) == n && flock(fd, LOCK_EX | LOCK_NB) == 0;
  int linked = made ? link(temporary.c_str(), g.lockPath.c_str()) : -1;
  int linkError = errno;
  unlink(temporary.c_str());
  if (linked == 0) {
    g.fd = fd;
    return ATTEMPT_OWNED;
  }
  close(fd);
  if (made && linkError == EEXIST) return ATTEMPT_TAKEN;
  errno = linkError;
  return Failed(g, g.lockPath + ": " + SystemText());
}

// Looks at what stands at the lock's path: ATTEMPT_TAKEN (holder set) when
// a live process holds it, ATTEMPT_AGAIN when it was stale and is gone now
// (or went meanwhile), ATTEMPT_FAILED when it cannot be used or removed.
Attempt Inspect(Guard& g) {
  const std::string& path = g.lockPath;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return ATTEMPT_AGAIN;
  struct stat st;
  if (fd < 0) {
    if (lstat(path.c_str(), &st) != 0) return Failed(g, path + ": " + SystemText());
    return Failed(g, path + " is " + KindOf(st.st_mode) + " of user " + UserName(st.st_uid) + "; remove it");
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Failed(g, path + " is " + KindOf(st.st_mode) + " of user " + UserName(st.st_uid) + "; remove it");
  }
  long pid = ReadPid(fd);
  // An update holding the lock keeps it flock'ed; any other tool is known
  // by a live process id.
  bool flocked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (flocked || ProcessAlive(pid)) {
    g.holder = HolderText(st.st_uid, pid);
    g.holderPid = pid;
    close(fd);
    return ATTEMPT_TAKEN;
  }
  bool named = StillNamed(fd, path);
  close(fd);
  if (!named) return ATTEMPT_AGAIN;
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return ATTEMPT_AGAIN;
  std::string was = pid ? "process " + std::to_string(pid) + " has ended" : "it names no process";
  return Failed(
      g, path + " of user " + UserName(st.st_uid) + " is stale (" + was + ") but cannot be removed: " + SystemText());
}

std::string LockPath(const std::string& resolvedDevice) {
  return LockDir() + "/" + LOCK_PREFIX + LockName(resolvedDevice);
}

// Takes device's lock into g: made anew, or taken over from a process
// that has ended.
Platform::GuardResult Take(Guard& g, const char* device) {
  g = Guard();
  g.device = Resolved(device);
  g.lockPath = LockPath(g.device);
  for (int i = 0; i < ATTEMPTS; ++i) {
    Attempt a = Create(g);
    if (a == ATTEMPT_OWNED) return Platform::GUARD_OWNED;
    if (a == ATTEMPT_TAKEN) a = Inspect(g);
    if (a == ATTEMPT_TAKEN) return Platform::GUARD_ALREADY_RUNNING;
    if (a == ATTEMPT_FAILED) return Platform::GUARD_ERROR;
  }
  g.error = g.lockPath + ": it keeps appearing and going; try again";
  return Platform::GUARD_ERROR;
}

}  // namespace

// name is the handheld's mutex name; on POSIX the lock is the device's.
Platform::GuardResult Platform::CreateInstanceGuard(const char*) {
  if (gGuard.fd >= 0) return GUARD_OWNED;
  GuardResult result = Take(gGuard, Platform::SerialPortName("COM8"));
  if (result == GUARD_OWNED) std::atexit(RemoveLockFile);
  return result;
}

// The lock is the device's; guardName plays no part.
Platform::PortLock::PortLock(const char*, const char* device) {
  Guard g;
  result_ = Take(g, device);
  holder_ = g.holder;
  error_ = g.error;
  path_ = g.lockPath;
  handle_ = g.fd;
}

Platform::PortLock::~PortLock() {
  Guard g;
  g.lockPath = path_;
  g.fd = int(handle_);
  Release(g);
}

const char* Platform::GuardErrorText() {
  return gGuard.error.c_str();
}

const char* Platform::GuardHolder(const char* job) {
  static std::string text;
  text = Platform::SerialPortName("COM8");
  if (text != gGuard.device) text += " (" + gGuard.device + ")";
  text += job ? std::string(" is in use by ") + job + ", " : std::string(" is in use, ");
  text += gGuard.holder + "; lock " + gGuard.lockPath;
  return text.c_str();
}

// The holder's command line from /proc, taken only when its executable is
// this program's own file: the lock file keeps the one pid line every
// serial tool reads.
std::vector<std::string> Platform::GuardHolderArguments() {
  if (gGuard.holderPid <= 0) return {};
  std::string proc = "/proc/" + std::to_string(gGuard.holderPid);
  struct stat holder, self;
  if (stat((proc + "/exe").c_str(), &holder) != 0 || stat("/proc/self/exe", &self) != 0) return {};
  if (holder.st_dev != self.st_dev || holder.st_ino != self.st_ino) return {};
  std::ifstream in(proc + "/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  for (std::string a; std::getline(in, a, '\0');) arguments.push_back(a);
  return arguments;
}

// A held lock file is flock'ed by its holder (an update) or names a live
// process (any tool); anything else at the path blocks the port too. The
// lock is the device's; guardName plays no part.
std::string Platform::SerialPortHolder(const char*, const char* device) {
  std::string path = LockPath(Resolved(device));
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0) {
    if (lstat(path.c_str(), &st) != 0) return "";
    return std::string("blocked by ") + KindOf(st.st_mode) + " of user " + UserName(st.st_uid) + " at " + path;
  }
  std::string holder;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    holder = std::string("blocked by ") + KindOf(st.st_mode) + " of user " + UserName(st.st_uid) + " at " + path;
  } else {
    long pid = ReadPid(fd);
    bool flocked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (flocked || ProcessAlive(pid)) holder = HolderText(st.st_uid, pid);
  }
  close(fd);
  return holder;
}
