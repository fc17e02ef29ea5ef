// The files the program writes, on POSIX: a job's output replaces its file
// whole through a new file beside it, the trace is written in place, and
// neither follows a symbolic link or writes into anything but a regular
// file with one name. Also the identity of a file that is read and later
// deleted.
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file descriptor, closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  // Closes the descriptor now; false when the close reports a failure.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::string SystemText() {
  return std::strerror(errno);
}

// What path names now, without following a link at its end. "" when it
// may be written: nothing (*exists false) or a regular file with one name
// (*found its status). Otherwise why not, worded to follow the path.
std::string TargetProblem(const std::string& path, struct stat* found, bool* exists) {
  *exists = false;
  if (lstat(path.c_str(), found) != 0) {
    if (errno == ENOENT) return "";
    return "cannot be examined: " + SystemText();
  }
  *exists = true;
  if (S_ISLNK(found->st_mode)) return "is a symbolic link (the program never writes through one)";
  if (S_ISDIR(found->st_mode)) return "is a directory";
  if (S_ISFIFO(found->st_mode)) return "is a FIFO";
  if (S_ISCHR(found->st_mode) || S_ISBLK(found->st_mode)) return "is a device";
  if (!S_ISREG(found->st_mode)) return "is not a regular file";
  if (found->st_nlink > 1) {
    return "has " + std::to_string(found->st_nlink) +
           " names (hard links); a new file takes its place, which would part it from the others";
  }
  return "";
}

// The folder that holds path's last component.
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The permissions a new file gets under the process's file mode mask.
mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// A new file with an unpredictable name in a folder, created exclusively
// (so never through a link) with permissions for its owner alone, and
// removed again when it goes out of scope unless it has taken another
// file's place.
class TemporaryFile {
 public:
  // Empty Path() and *problem set when no file can be created in folder.
  TemporaryFile(const std::string& folder, std::string* problem) {
    const int ATTEMPTS = 16;
    for (int i = 0; i < ATTEMPTS; ++i) {
      uint8_t random[8];
      if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) break;
      char name[32];
      std::snprintf(name, sizeof name, ".gps-fw-update.%02x%02x%02x%02x%02x%02x%02x%02x", random[0], random[1],
                    random[2], random[3], random[4], random[5], random[6], random[7]);
      std::string path = folder + "/" + name;
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        fd_.Reset(fd);
        path_ = path;
        return;
      }
      if (errno != EEXIST) break;
    }
    *problem = "cannot be created: no new file can be made in " + folder + ": " + SystemText();
  }
  ~TemporaryFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& Path() const { return path_; }

  bool Write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      ssize_t n = write(fd_.Get(), p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= size_t(n);
    }
    return true;
  }

  // Gives the file the permissions (and, where allowed, the owner) of
  // what it replaces, or those of a new file, puts it on the disk and
  // moves it to target. "" when done, else the system's reason.
  std::string TakePlaceOf(const std::string& target, const struct stat* replaced) {
    if (replaced && (replaced->st_uid != geteuid() || replaced->st_gid != getegid())) {
      // Only some owners may be given; the permissions are kept either way.
      if (fchown(fd_.Get(), replaced->st_uid, replaced->st_gid) != 0) errno = 0;
    }
    mode_t mode = replaced ? replaced->st_mode & 07777 : NewFileMode();
    if (fchmod(fd_.Get(), mode) != 0 || fsync(fd_.Get()) != 0 || !fd_.Close()) return SystemText();
    if (rename(path_.c_str(), target.c_str()) != 0) return SystemText();
    path_.clear();
    return "";
  }

 private:
  Descriptor fd_;
  std::string path_;
};

}  // namespace

std::string Platform::OutputFileProblem(const char* path) {
  struct stat found;
  bool exists = false;
  std::string problem = TargetProblem(path, &found, &exists);
  if (!problem.empty()) return problem;
  TemporaryFile probe(FolderOf(path), &problem);
  return problem;
}

std::string Platform::WriteOutputFile(const char* path, const void* data, size_t size) {
  struct stat found;
  bool exists = false;
  std::string problem = TargetProblem(path, &found, &exists);
  if (!problem.empty()) return problem;
  TemporaryFile temporary(FolderOf(path), &problem);
  if (!problem.empty()) return problem;
  if (!temporary.Write(data, size)) return "cannot be written: " + SystemText();
  // Looked at again just before the move: what stands there now decides.
  problem = TargetProblem(path, &found, &exists);
  if (!problem.empty()) return problem;
  problem = temporary.TakePlaceOf(path, exists ? &found : nullptr);
  return problem.empty() ? "" : "cannot be written: " + problem;
}

// Opened without following a link and without waiting (a FIFO never
// blocks the open), then held to the file the check saw.
Platform::Stream Platform::OpenLogFile(const char* path, std::string* problem) {
  struct stat found;
  bool exists = false;
  *problem = TargetProblem(path, &found, &exists);
  if (!problem->empty()) return Stream();
  Descriptor fd(open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  struct stat opened;
  if (fd.Get() < 0 || fstat(fd.Get(), &opened) != 0) {
    *problem = "cannot be opened: " + SystemText();
    return Stream();
  }
  bool same = !exists || (opened.st_dev == found.st_dev && opened.st_ino == found.st_ino);
  if (!same || !S_ISREG(opened.st_mode) || opened.st_nlink > 1) {
    *problem = "changed while it was opened";
    return Stream();
  }
  int flags = fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0 || ftruncate(fd.Get(), 0) != 0) {
    *problem = "cannot be written: " + SystemText();
    return Stream();
  }
  FILE* f = fdopen(fd.Get(), "w");
  if (!f) {
    *problem = "cannot be written: " + SystemText();
    return Stream();
  }
  fd.Release();
  return Stream(f);
}

bool Platform::IdentifyFile(const char* localPath, FileIdentity* identity) {
  struct stat st;
  if (stat(localPath, &st) != 0) return false;
  *identity = {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
               uint64_t(st.st_mtim.tv_sec) * 1000000000u + uint64_t(st.st_mtim.tv_nsec)};
  return true;
}
