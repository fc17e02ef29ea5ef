#pragma once
// One board's worker process as its parent holds it: started in a process
// group of its own (so a terminal's Ctrl-C reaches the parent alone, which
// passes it on once), told to end when the parent dies, its standard input
// from /dev/null and three pipes back: its progress events, its standard
// output and its standard error. The pipes are read as they fill; the
// process is reaped by Poll. A worker still running when its object goes
// is killed and reaped.
#include <sys/types.h>

#include <string>
#include <vector>

namespace GangWorker {

const int PROGRESS_FD = 3;  // the worker's descriptor for its progress events

enum Stream { PROGRESS, OUTPUT, ERRORS, STREAM_COUNT };

class Worker {
 public:
  // Starts program with argv (argv[0] included). Started() false, with
  // StartError() saying why, when it could not be.
  Worker(const std::string& program, const std::vector<std::string>& argv);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  bool Started() const { return pid_ > 0; }
  const std::string& StartError() const { return startError_; }
  bool Running() const { return pid_ > 0 && !reaped_; }
  // The wait status once it has ended.
  int Status() const { return status_; }

  // The open read ends, for poll (-1 where closed).
  int Fd(Stream s) const { return fds_[s]; }
  // Reads what stream holds; *text gets it. False at its end (closed).
  bool ReadSome(Stream s, std::string* text);
  // Reaps the process if it has ended, then takes what its pipes still
  // hold into the texts and closes them. True once ended.
  bool Reap(std::string (&texts)[STREAM_COUNT]);

  void Signal(int signal) const;
  void Kill();  // SIGKILL to its process group

 private:
  void CloseAll();
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  int fds_[STREAM_COUNT] = {-1, -1, -1};
  std::string startError_;
};

}  // namespace GangWorker
