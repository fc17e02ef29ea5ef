#pragma once
// A job on many boards at once: one worker process per port (this program
// again, on that port alone, its progress on a pipe as JSON lines), the
// boards' table or phase lines while they run, then one record per board
// and a summary. A worker that crashes, hangs or is refused its port's
// lock fails its own board only. SIGINT and SIGTERM (as the signal flag
// counts them; its handler installed, a second signal not ending the
// process) go on to every worker, each of which ends its board cleanly;
// the run waits for them.
#include <string>
#include <vector>

namespace GangRun {

struct Plan {
  std::string program;                 // this program's path, for the workers
  std::vector<std::string> ports;      // expanded and sorted
  std::vector<std::string> arguments;  // the command line without its ports; {port} is replaced per worker
  std::string job;                     // the job's word, for the summary
  bool json = false;                   // one JSON line per board and a summary object on standard output
  bool quiet = false;                  // failures only
  bool showLogs = false;               // each board's own text after the table (the jobs that show a result)
  double hangSeconds = 0;              // a worker silent this long is hung
};

// The exit status: 0 when every board succeeded; 128 and the signal after
// an interruption; the status the failed boards share, else 1.
int Run(const Plan& plan);

}  // namespace GangRun
