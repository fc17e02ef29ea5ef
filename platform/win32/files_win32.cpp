// The files the console program writes, on desktop Win32: a job's output
// replaces its file whole through a new file beside it (ReplaceFileW keeps
// the old file's attributes and access rights), the trace is written in
// place, and neither goes through a symbolic link or junction or writes
// into a device, a pipe, a directory or a file with other names. The
// handheld program writes no file; a Windows CE build leaves this file out.
#include "platform/platform.h"

#include <windows.h>
// The system's random source: 0 is success.
extern "C" long __stdcall BCryptGenRandom(void* algorithm, unsigned char* buffer, unsigned long count,
                                          unsigned long flags);

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/wide_text.h"

namespace {

const unsigned long USE_SYSTEM_RANDOM = 0x00000002;  // BCRYPT_USE_SYSTEM_PREFERRED_RNG

// The system's words for error code.
std::string SystemErrorText(DWORD code) {
  char text[256];
  WideText::SystemErrorText(code, text, sizeof text);
  return text;
}

// A handle, closed when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { Reset(INVALID_HANDLE_VALUE); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return h_; }
  bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }
  void Reset(HANDLE h) {
    if (Valid()) CloseHandle(h_);
    h_ = h;
  }
  HANDLE Release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

// path as wide text; false, with *problem set, when the system cannot take it.
bool Wide(const std::string& path, std::wstring* wide, std::string* problem) {
  wchar_t text[Platform::LOCAL_PATH_CAPACITY];
  if (path.size() >= Platform::LOCAL_PATH_CAPACITY) {
    *problem = "is a path of " + std::to_string(path.size()) + " characters; this system takes at most " +
               std::to_string(Platform::LOCAL_PATH_CAPACITY - 1);
    return false;
  }
  if (!WideText::FromNarrow(path.c_str(), text, Platform::LOCAL_PATH_CAPACITY)) {
    *problem = "is not a valid path";
    return false;
  }
  *wide = text;
  return true;
}

// What path names now, without following a link at its end: "" when it
// may be written (nothing there, *exists false, or a file on a disk with
// one name); otherwise why not.
std::string TargetProblem(const std::wstring& path, bool* exists) {
  *exists = false;
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return "";
    return "cannot be examined: " + SystemErrorText(e);
  }
  *exists = true;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "is a symbolic link (the program never writes through one)";
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "is a directory";
  Handle h(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) return "cannot be examined: " + SystemErrorText(GetLastError());
  DWORD type = GetFileType(h.Get());
  if (type == FILE_TYPE_PIPE) return "is a FIFO";
  if (type == FILE_TYPE_CHAR) return "is a device";
  BY_HANDLE_FILE_INFORMATION info;
  if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(h.Get(), &info)) return "is not a regular file";
  if (info.nNumberOfLinks > 1) {
    return "has " + std::to_string(info.nNumberOfLinks) +
           " names (hard links); a new file takes its place, which would part it from the others";
  }
  return "";
}

// path up to and with its last separator; "" for a name alone.
std::wstring FolderPrefix(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/:");
  return slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
}

// A new file with an unpredictable name in a folder, created exclusively
// (never through a link), and deleted again when it goes out of scope
// unless it has taken another file's place.
class TemporaryFile {
 public:
  TemporaryFile(const std::wstring& folderPrefix, std::string* problem) {
    const int ATTEMPTS = 16;
    DWORD error = ERROR_FILE_EXISTS;
    for (int i = 0; i < ATTEMPTS && error == ERROR_FILE_EXISTS; ++i) {
      unsigned char random[8];
      if (BCryptGenRandom(nullptr, random, sizeof random, USE_SYSTEM_RANDOM) != 0) break;
      wchar_t name[40];
      std::swprintf(name, sizeof name / sizeof name[0], L".gps-fw-update.%02x%02x%02x%02x%02x%02x%02x%02x", random[0],
                    random[1], random[2], random[3], random[4], random[5], random[6], random[7]);
      std::wstring path = folderPrefix + name;
      h_.Reset(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (h_.Valid()) {
        path_ = path;
        return;
      }
      error = GetLastError();
    }
    *problem = "cannot be created: no new file can be made beside it: " + SystemErrorText(error);
  }
  ~TemporaryFile() {
    h_.Reset(INVALID_HANDLE_VALUE);
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool Write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      DWORD piece = size > 0x10000000 ? 0x10000000 : DWORD(size), put = 0;
      if (!WriteFile(h_.Get(), p, piece, &put, nullptr) || put == 0) return false;
      p += put;
      size -= put;
    }
    return true;
  }

  // Puts the file on the disk and in target's place: replacing an existing
  // file keeps its attributes and access rights. "" when done, else why not.
  std::string TakePlaceOf(const std::wstring& target, bool exists) {
    if (!FlushFileBuffers(h_.Get())) return SystemErrorText(GetLastError());
    h_.Reset(INVALID_HANDLE_VALUE);
    bool moved = exists ? ReplaceFileW(target.c_str(), path_.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                                       nullptr) != 0
                        : MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    if (!moved) return SystemErrorText(GetLastError());
    path_.clear();
    return "";
  }

 private:
  Handle h_;
  std::wstring path_;
};

}  // namespace

std::string Platform::OutputFileProblem(const char* path) {
  std::wstring wide;
  std::string problem;
  bool exists = false;
  if (!Wide(path, &wide, &problem)) return problem;
  problem = TargetProblem(wide, &exists);
  if (!problem.empty()) return problem;
  TemporaryFile probe(FolderPrefix(wide), &problem);
  return problem;
}

std::string Platform::WriteOutputFile(const char* path, const void* data, size_t size) {
  std::wstring wide;
  std::string problem;
  bool exists = false;
  if (!Wide(path, &wide, &problem)) return problem;
  problem = TargetProblem(wide, &exists);
  if (!problem.empty()) return problem;
  TemporaryFile temporary(FolderPrefix(wide), &problem);
  if (!problem.empty()) return problem;
  if (!temporary.Write(data, size)) return "cannot be written: " + SystemErrorText(GetLastError());
  // Looked at again just before the move: what stands there now decides.
  problem = TargetProblem(wide, &exists);
  if (!problem.empty()) return problem;
  problem = temporary.TakePlaceOf(wide, exists);
  return problem.empty() ? "" : "cannot be written: " + problem;
}

// Opened without following a link at its end, then held to a file on a
// disk with one name before it is emptied.
Platform::Stream Platform::OpenLogFile(const char* path, std::string* problem) {
  std::wstring wide;
  bool exists = false;
  if (!Wide(path, &wide, problem)) return Stream();
  *problem = TargetProblem(wide, &exists);
  if (!problem->empty()) return Stream();
  Handle h(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.Valid()) {
    *problem = "cannot be opened: " + SystemErrorText(GetLastError());
    return Stream();
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h.Get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(h.Get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) || info.nNumberOfLinks > 1) {
    *problem = "changed while it was opened";
    return Stream();
  }
  if (!SetEndOfFile(h.Get())) {
    *problem = "cannot be written: " + SystemErrorText(GetLastError());
    return Stream();
  }
  int fd = _open_osfhandle(intptr_t(h.Get()), _O_WRONLY | _O_TEXT);
  if (fd < 0) {
    *problem = "cannot be written: no stream for it";
    return Stream();
  }
  h.Release();
  FILE* f = _fdopen(fd, "w");
  if (!f) {
    _close(fd);
    *problem = "cannot be written: no stream for it";
    return Stream();
  }
  return Stream(f);
}
