// The link's lock: a file locked with flock. A lock file that its holder
// removed while another emulator waited on it is taken again afresh (the
// open file must still be the one the path names).
#include "sim/link_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace LinkClaim {
namespace {

std::string LockPath(const std::string& link) {
  return link + ".lock";
}

bool SameFile(int fd, const std::string& path) {
  struct stat open, named;
  return fstat(fd, &open) == 0 && stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

}  // namespace

int Lock(const std::string& link, std::string* error) {
  std::string path = LockPath(link);
  for (;;) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      *error = "cannot create the link " + link + " (its lock " + path + "): " + strerror(errno);
      return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      *error = errno == EWOULDBLOCK
                   ? link + " is the link of another emulator that is still running (it holds " + path + ")"
                   : "cannot lock " + path + ": " + strerror(errno);
      close(fd);
      return -1;
    }
    if (SameFile(fd, path)) return fd;
    close(fd);
  }
}

void Unlock(int fd, const std::string& link) {
  if (fd < 0) return;
  unlink(LockPath(link).c_str());
  close(fd);
}

}  // namespace LinkClaim
