// The flash file's checks at start and its atomic save at exit.
#include "sim/flash_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace FlashFile {
namespace {

// Gives "." for "flash.bin", "/" for "/flash.bin" and "data" for "data/flash.bin".
std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads errno, so call it straight after the failure, before another call can change it.
std::string Reason(const std::string& what) {
  return what + ": " + strerror(errno);
}

// The folder a new flash file will be saved in exists and takes files.
bool FolderWritable(const std::string& path, std::string* error) {
  std::string folder = Folder(path);
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) {
    *error = Reason("cannot save the flash file " + path + " in " + folder);
    return false;
  }
  // Creating and renaming a file in a folder needs both write and search permission on it.
  if (!S_ISDIR(st.st_mode) || access(folder.c_str(), W_OK | X_OK) != 0) {
    *error = "cannot save the flash file " + path + ": " + folder + " is not a folder this user can write";
    return false;
  }
  return true;
}

// One read may return fewer bytes than asked, so it loops; a file that ends before size bytes
// counts as a failure.
bool ReadAll(int fd, size_t size, std::vector<uint8_t>* content) {
  content->resize(size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, content->data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool WriteAll(int fd, const std::vector<uint8_t>& content) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

// A missing file is no error if its folder is writable: the result is true with empty content.
bool Load(const std::string& path, uint32_t flashSize, bool resize, std::vector<uint8_t>* content, std::string* error) {
  content->clear();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return *error = Reason("cannot read the flash file " + path), false;
    return FolderWritable(path, error);
  }
  if (S_ISDIR(st.st_mode)) return *error = "the flash file " + path + " is a folder", false;
  if (!S_ISREG(st.st_mode))
    return *error = "the flash file " + path + " is not a regular file (a device, a pipe or a socket)", false;
  // Compared in 64 bits, so a file of 4 GiB or more cannot wrap round to a matching size.
  if (uint64_t(st.st_size) != flashSize && !resize) {
    *error = "the flash file " + path + " is " + std::to_string(st.st_size) + " bytes, but the flash holds " +
             std::to_string(flashSize) + " (--resize-flash loads it as far as it goes and saves it at that size)";
    return false;
  }
  // Needed for an existing file too, because Save puts a new file beside it.
  if (!FolderWritable(path, error)) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return *error = Reason("cannot read the flash file " + path), false;
  bool ok = ReadAll(fd, size_t(st.st_size), content);
  if (!ok) *error = Reason("cannot read the flash file " + path);
  close(fd);
  return ok;
}

bool Save(const std::string& path, const std::vector<uint8_t>& content, std::string* error) {
  // The temporary file shares the target's folder, so the rename stays within one file system and
  // replaces the old file in one step.
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return *error = Reason("cannot save the flash file " + path), false;
  struct stat st;
  // mkostemp creates the file with mode 0600, so the old file's permissions are carried over, or
  // 0644 for a new one.
  mode_t mode = stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0644;
  // The data is flushed to disk before the rename makes it visible under the real name.
  bool ok = WriteAll(fd, content) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  // close stands first so that it runs even after a failure.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (ok) return true;
  *error = Reason("cannot save the flash file " + path);
  // Runs after the message is built, so it cannot change the errno reported.
  unlink(temp.c_str());
  return false;
}

}  // namespace FlashFile
