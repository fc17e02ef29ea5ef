// The mode-line socket: a tiny request/answer protocol over a unix stream
// socket, one request per connection.
#include "sim/mode_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace ModeLine {
namespace {

constexpr int REQUEST_WAIT_MS = 1000;  // a client writes its request as it connects
constexpr int ANSWER_WAIT_MS = 10000;  // the emulator resets the chip between run slices
const char OK[] = "ok\n";
const char BAD[] = "error\n";

// Fills in the address that both Listen and Request use, so one length check covers both ends of
// the socket.
bool Address(const std::string& path, sockaddr_un* a, std::string* error) {
  memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  if (!PathFits(path)) {
    *error = "socket path too long: " + path;
    return false;
  }
  // The extra byte is the terminating NUL, which PathFits has left room for.
  memcpy(a->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Reads until a newline or the peer closes, waiting at most timeoutMs in all.
std::string ReadLine(int fd, int timeoutMs) {
  std::string line;
  char ch;
  // The cap bounds what a peer that never sends a newline can feed in; such a line comes back cut
  // at 16 characters and matches no request or answer.
  while (line.size() < 16) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0 || read(fd, &ch, 1) != 1) break;
    if (ch == '\n') return line;
    line += ch;
  }
  // A timeout, a close or a read error also ends here with whatever arrived, so "1" followed by a
  // close still reads as "1".
  return line;
}

// Closes fd whether or not the write worked, so the caller must not use it again.
void Reply(int fd, const char* text) {
  if (write(fd, text, strlen(text)) < 0) {
    // The client went away: nothing to tell it.
  }
  close(fd);
}

// A server listens at the address (a socket that its emulator left behind
// when it stopped refuses the connection).
bool Answers(const sockaddr_un& a) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool answers = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return answers;
}

}  // namespace

bool PathFits(const std::string& path) {
  return path.size() < sizeof(sockaddr_un().sun_path);
}

bool Listen(Server& s, const std::string& path, std::string* error) {
  sockaddr_un a;
  if (!Address(path, &a, error)) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = path + " exists and is not a socket";
      return false;
    }
    if (Answers(a)) {
      *error = path + " is the mode-line socket of another emulator that is still running";
      return false;
    }
    unlink(path.c_str());
  }
  s.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s.fd < 0 || bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s.fd, 4) != 0) {
    *error = "cannot listen on " + path;
    Close(s);
    return false;
  }
  s.path = path;
  return true;
}

// Resetting both fields makes a second call do nothing.
void Close(Server& s) {
  if (s.fd >= 0) close(s.fd);
  if (!s.path.empty()) unlink(s.path.c_str());
  s.fd = -1;
  s.path.clear();
}

int Accept(Server& s, int* client) {
  if (s.fd < 0) return -1;
  int fd = accept4(s.fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return -1;
  std::string line = ReadLine(fd, REQUEST_WAIT_MS);
  if (line != "0" && line != "1") {
    Reply(fd, BAD);
    return -1;
  }
  *client = fd;
  // The client stays connected and its Request keeps waiting until Answer is called.
  return line[0] - '0';
}

void Answer(int client) {
  Reply(client, OK);
}

bool Request(const std::string& path, int value, std::string* error) {
  sockaddr_un a;
  if (!Address(path, &a, error)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    *error = "no emulated chip at " + path;
    return false;
  }
  std::string request = std::to_string(value) + "\n";
  bool ok =
      write(fd, request.data(), request.size()) == ssize_t(request.size()) && ReadLine(fd, ANSWER_WAIT_MS) + "\n" == OK;
  close(fd);
  if (!ok) *error = "the emulated chip did not take the request";
  return ok;
}

}  // namespace ModeLine
