// Worker processes over fork and exec.
#include "app/gang_worker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstring>

namespace {

// In the child: fd onto target, without close-on-exec.
void Place(int fd, int target) {
  if (fd == target) {
    fcntl(fd, F_SETFD, 0);
    return;
  }
  dup2(fd, target);
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void BecomeWorker(const char* program, char* const* argv, const int (&writeEnds)[GangWorker::STREAM_COUNT],
                               pid_t parent) {
  setpgid(0, 0);
#ifdef __linux__
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
#else
  (void)parent;
#endif
  int null = open("/dev/null", O_RDONLY);
  if (null >= 0) Place(null, STDIN_FILENO);
  Place(writeEnds[GangWorker::OUTPUT], STDOUT_FILENO);
  Place(writeEnds[GangWorker::ERRORS], STDERR_FILENO);
  Place(writeEnds[GangWorker::PROGRESS], GangWorker::PROGRESS_FD);
  execv(program, argv);
  const char text[] = "gps-fw-update: cannot start the worker\n";
  ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
  (void)ignored;
  _exit(127);
}

}  // namespace

GangWorker::Worker::Worker(const std::string& program, const std::vector<std::string>& arguments) {
  int writeEnds[STREAM_COUNT] = {-1, -1, -1};
  for (int s = 0; s < STREAM_COUNT; ++s) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
      startError_ = std::string("cannot make a pipe: ") + std::strerror(errno);
      for (int w : writeEnds) {
        if (w >= 0) close(w);
      }
      CloseAll();
      return;
    }
    fds_[s] = ends[0];
    writeEnds[s] = ends[1];
    fcntl(fds_[s], F_SETFL, O_NONBLOCK);
  }
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) BecomeWorker(program.c_str(), argv.data(), writeEnds, parent);
  if (pid_ < 0) startError_ = std::string("cannot start a worker: ") + std::strerror(errno);
  if (pid_ > 0) setpgid(pid_, pid_);  // also here, so that a signal right after the start finds the group
  for (int w : writeEnds) close(w);
  if (pid_ < 0) CloseAll();
}

GangWorker::Worker::~Worker() {
  if (Running()) {
    Kill();
    waitpid(pid_, &status_, 0);
  }
  CloseAll();
}

void GangWorker::Worker::CloseAll() {
  for (int& fd : fds_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

bool GangWorker::Worker::ReadSome(Stream s, std::string* text) {
  if (fds_[s] < 0) return false;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fds_[s], buffer, sizeof buffer);
    if (n > 0) {
      text->append(buffer, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    close(fds_[s]);
    fds_[s] = -1;
    return false;
  }
}

bool GangWorker::Worker::Reap(std::string (&texts)[STREAM_COUNT]) {
  if (!Running()) return true;
  pid_t r = waitpid(pid_, &status_, WNOHANG);
  if (r == 0 || (r < 0 && errno == EINTR)) return false;
  reaped_ = true;
  // The process has gone, so its pipes hold all it wrote; a command it
  // started may still hold them open, so they are not read to their end.
  for (int s = 0; s < STREAM_COUNT; ++s) ReadSome(Stream(s), &texts[s]);
  CloseAll();
  return true;
}

void GangWorker::Worker::Signal(int signal) const {
  if (Running()) kill(pid_, signal);
}

void GangWorker::Worker::Kill() {
  if (Running()) kill(-pid_, SIGKILL);
}
