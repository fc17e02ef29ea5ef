// The parent of a many-boards run: starts the workers, follows their
// progress, draws, and sums up.
#include "app/gang_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/board_progress.h"
#include "app/board_table.h"
#include "app/gang_ports.h"
#include "app/gang_worker.h"
#include "app/signal_flag.h"

namespace {

using BoardTable::Board;
using BoardTable::Result;
using GangWorker::Worker;

// Runs one worker process per port and gathers what they tell. Go starts them all, then loops
// until none runs: wait on the pipes, pass on signals, follow each slot, redraw. Follow moves pipe
// bytes into the slot's texts, TakeEvents turns finished progress lines into board state, and
// Finish settles the board's result and JSON record. Summarize and ExitStatus need every slot
// finished, so they come after the loop. One thread does all this, so the slots need no locks.
const double REDRAW_SECONDS = 0.1;
// Bounds the wait when no worker writes, so that hang checks, redraws and a signal that came just
// before poll are late by about this much at most.
const int POLL_MS = 100;
const unsigned DEFAULT_COLUMNS = 80;
const int EXIT_FAILED = 1;
// The worker's exit status that Finish reports as step "lock".
const int EXIT_ALREADY_RUNNING = 3;

// The steady clock does not jump when the system time is set, which could otherwise make a worker
// look hung.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What the parent holds for one port. The worker object stays after its process has ended, because
// Finish and ExitStatus read its wait status.
struct Slot {
  Board board;
  std::unique_ptr<Worker> worker;
  std::string texts[GangWorker::STREAM_COUNT];
  size_t progressRead = 0;  // of texts[PROGRESS], the bytes taken as events
  // On the clock of Now(); bytes on any of the three streams renew it.
  double lastHeard = 0;
  bool hung = false;
  // Compared with the signal count in PassOnSignals; Finish also uses it to tell a stopped board
  // from a failed one.
  int forwarded = 0;   // signals passed on
  std::string record;  // the per-board JSON line
};

// The worker's command line: the job on port alone, its progress on the
// pipe, its report on standard output, without asking.
std::vector<std::string> WorkerArguments(const GangRun::Plan& plan, const std::string& port) {
  // --json is given whatever the plan says, since Finish reads the worker's report from it; --yes
  // is needed because the worker's standard input is /dev/null and cannot answer.
  std::vector<std::string> argv = {
      plan.program, "--progress-fd", std::to_string(GangWorker::PROGRESS_FD), "--json", "--yes", "--port", port};
  for (const std::string& a : plan.arguments) argv.push_back(GangPorts::Substitute(a, port));
  return argv;
}

class Run {
 public:
  explicit Run(const GangRun::Plan& plan) : plan_(plan), terminal_(isatty(STDERR_FILENO) == 1) {}
  int Go();

 private:
  void Start();
  void Follow(Slot* s, double now);
  void TakeEvents(Slot* s, double now);
  void Finish(Slot* s);
  void PassOnSignals();
  void Draw(bool force);
  void Say(FILE* f, const std::string& line);
  void Summarize();
  int ExitStatus() const;
  bool AnyRunning() const;

  // A reference: the plan must outlive the run.
  const GangRun::Plan& plan_;
  bool terminal_;
  std::vector<Slot> slots_;
  double started_ = 0;
  double lastDraw_ = 0;
  size_t linesDrawn_ = 0;
};

void Run::Start() {
  started_ = Now();
  slots_.resize(plan_.ports.size());
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    s.board.port = plan_.ports[i];
    s.board.token = GangPorts::Token(plan_.ports[i]);
    s.lastHeard = started_;
    s.worker = std::make_unique<Worker>(plan_.program, WorkerArguments(plan_, plan_.ports[i]));
    if (!s.worker->Started()) BoardTable::End(&s.board, Result::FAILED, "worker", s.worker->StartError());
    // Follow passes over a worker that is not running, so a failed start has to be finished here
    // or the board would have no record.
    if (!s.worker->Started()) Finish(&s);
  }
}

void Run::TakeEvents(Slot* s, double now) {
  std::string& text = s->texts[GangWorker::PROGRESS];
  // A line still without its newline stays in the text, with progressRead at its start, until a
  // later read completes it.
  for (size_t end; (end = text.find('\n', s->progressRead)) != std::string::npos; s->progressRead = end + 1) {
    std::optional<BoardProgress::Event> e = BoardProgress::Decode(text.substr(s->progressRead, end - s->progressRead));
    if (!e) continue;
    bool changed = BoardTable::Apply(&s->board, *e, now);
    if (changed && !terminal_ && !plan_.quiet) Say(stderr, BoardTable::PhaseLine(s->board));
  }
}

void Run::Follow(Slot* s, double now) {
  // Also keeps Finish from running again for a board that has ended.
  if (!s->worker->Running()) return;
  bool heard = false;
  // All three pipes are emptied each round; a worker writing to a full pipe would block.
  for (int k = 0; k < GangWorker::STREAM_COUNT; ++k) {
    size_t before = s->texts[k].size();
    s->worker->ReadSome(GangWorker::Stream(k), &s->texts[k]);
    // Compares sizes because ReadSome's result says whether the pipe is still open, not whether
    // bytes came.
    heard = heard || s->texts[k].size() != before;
  }
  if (heard) s->lastHeard = now;
  TakeEvents(s, now);
  if (s->worker->Reap(s->texts)) {
    // Reap may have added the last progress lines, which must reach the board before its end is
    // settled.
    TakeEvents(s, now);
    Finish(s);
    return;
  }
  // Kill does not wait: a later round reaps the process and finishes the board. The flag prevents
  // a second kill and lets Finish name the hang.
  if (!s->hung && now - s->lastHeard > plan_.hangSeconds) {
    s->hung = true;
    s->worker->Kill();
  }
}

// The last line of text that holds something.
std::string LastLine(const std::string& text) {
  // Trailing line ends are skipped first: "a\nb\n\n" gives "b".
  size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return "";
  size_t start = text.rfind('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, end + 1 - start);
}

const char* SignalName(int signal) {
  const char* name = strsignal(signal);
  return name ? name : "a signal";
}

// The worker's last word on standard error, without the program's name:
// after a failure its plain sentence.
std::string LastWord(const std::string& errors) {
  const std::string PREFIX = "gps-fw-update: ";
  std::string line = LastLine(errors);
  return line.compare(0, PREFIX.size(), PREFIX) == 0 ? line.substr(PREFIX.size()) : line;
}

// The board's end from its worker's report and how the process ended.
void Run::Finish(Slot* s) {
  Board& b = s->board;
  // Without exceptions, bad or empty text parses to a discarded value, which is no object and so
  // counts as no report.
  nlohmann::ordered_json report = nlohmann::ordered_json::parse(LastLine(s->texts[GangWorker::OUTPUT]), nullptr, false);
  bool reported = report.is_object() && report.contains("result");
  int status = s->worker->Status();
  bool exited = s->worker->Started() && WIFEXITED(status);
  std::string step = "worker", sentence = LastWord(s->texts[GangWorker::ERRORS]);
  // The order matters: a hung worker was killed, so it also ended by a signal, and the hang must
  // be tested first to be named as the cause.
  if (!s->worker->Started()) {
    sentence = s->worker->StartError();
  } else if (s->hung) {
    char text[160];
    std::snprintf(text, sizeof text, "the worker made no progress for %.0f s and was ended", plan_.hangSeconds);
    sentence = text;
  } else if (!exited) {
    sentence = std::string("the worker ended by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               SignalName(WTERMSIG(status)) + ")";
  } else if (WEXITSTATUS(status) == EXIT_ALREADY_RUNNING) {
    step = "lock";
  } else if (reported && report["step"].is_string()) {
    step = report["step"].get<std::string>();
  }
  // Exit status 0 alone is not enough; the report must say "ok" as well.
  bool ok = exited && WEXITSTATUS(status) == 0 && reported && report["result"] == "ok";
  // Stopped means the worker got a signal from here and then exited by itself with 128 or more,
  // such as 130 for SIGINT (128 + 2). One killed outright counts as failed.
  bool stopped = exited && s->forwarded > 0 && WEXITSTATUS(status) >= 128;
  BoardTable::End(&b, ok ? Result::SUCCEEDED : stopped ? Result::STOPPED : Result::FAILED, step, sentence);
  // A worker that left no report still gets a record, so the JSON output has a line for every
  // board.
  if (!reported) {
    report = nlohmann::ordered_json::object();
    report["job"] = plan_.job;
    report["port"] = b.port;
    report["result"] = "failed";
    report["step"] = b.step;
    report["detail"] = b.sentence;
  }
  // Bytes that are not valid UTF-8 are replaced; by default dump would throw on them.
  s->record = report.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (terminal_) return;
  if (!plan_.quiet || b.result != Result::SUCCEEDED) Say(stderr, BoardTable::PhaseLine(b));
}

bool Run::AnyRunning() const {
  for (const Slot& s : slots_) {
    if (s.worker->Running()) return true;
  }
  return false;
}

// Each signal the run got goes on once to every worker still running.
void Run::PassOnSignals() {
  int count = SignalFlag::Count(), signal = SignalFlag::Received();
  for (Slot& s : slots_) {
    // Catches up by the difference: with 2 signals counted and 1 forwarded, the worker gets one
    // more.
    while (s.worker->Running() && s.forwarded < count) {
      s.worker->Signal(signal);
      ++s.forwarded;
    }
  }
}

unsigned Columns() {
  winsize size;
  // A terminal may report a width of 0, which is treated like no answer.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return DEFAULT_COLUMNS;
}

// On a terminal: the table, over the one drawn before.
void Run::Draw(bool force) {
  if (!terminal_ || plan_.quiet) return;
  double now = Now();
  if (!force && now - lastDraw_ < REDRAW_SECONDS) return;
  lastDraw_ = now;
  std::vector<Board> boards;
  for (const Slot& s : slots_) boards.push_back(s.board);
  std::string text;
  // Moves the cursor up over the old table; the next step clears from there down, so a shorter
  // table leaves no old lines behind.
  if (linesDrawn_ > 0) text += "\033[" + std::to_string(linesDrawn_) + "A";
  text += "\r\033[J";
  std::vector<std::string> lines = BoardTable::Lines(boards, Columns(), now, started_);
  for (const std::string& line : lines) text += line + "\n";
  linesDrawn_ = lines.size();
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

void Run::Say(FILE* f, const std::string& line) {
  std::fprintf(f, "%s\n", line.c_str());
  std::fflush(f);
}

void Run::Summarize() {
  size_t ok = 0;
  nlohmann::ordered_json failures = nlohmann::ordered_json::array();
  for (const Slot& s : slots_) {
    // Records come in the order of the plan's ports, not in the order the boards ended.
    if (plan_.json) Say(stdout, s.record);
    if (s.board.result == Result::SUCCEEDED) {
      ++ok;
      continue;
    }
    failures.push_back({{"port", s.board.port}, {"step", s.board.step}, {"sentence", s.board.sentence}});
  }
  // With --json, standard output carries JSON lines only, so the text for people moves to standard
  // error.
  FILE* human = plan_.json ? stderr : stdout;
  if (plan_.showLogs && !plan_.quiet) {
    for (const Slot& s : slots_) {
      Say(human, "== " + s.board.port + " ==");
      std::fputs(s.texts[GangWorker::ERRORS].c_str(), human);
    }
  }
  char line[160];
  std::snprintf(line, sizeof line, "%s: %zu of %zu boards succeeded%s", plan_.job.c_str(), ok, slots_.size(),
                failures.empty() ? "." : "; failed:");
  if (!plan_.quiet || !failures.empty()) Say(failures.empty() ? human : stderr, line);
  for (const auto& f : failures) {
    Say(stderr, "  " + f["port"].get<std::string>() + " (step " + f["step"].get<std::string>() +
                    "): " + f["sentence"].get<std::string>());
  }
  if (!plan_.json) return;
  nlohmann::ordered_json summary = {
      {"job", plan_.job},        {"result", failures.empty() ? "ok" : "failed"},
      {"boards", slots_.size()}, {"succeeded", ok},
      {"failed", failures},      {"seconds", std::round((Now() - started_) * 1000) / 1000}};
  Say(stdout, nlohmann::ordered_json({{"summary", summary}})
                  .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

int Run::ExitStatus() const {
  // An interruption outranks the boards' results, even if all succeeded: SIGTERM (15) gives 143.
  if (SignalFlag::Count() > 0) return 128 + SignalFlag::Received();
  int shared = 0;
  for (const Slot& s : slots_) {
    if (s.board.result == Result::SUCCEEDED) continue;
    int status = s.worker->Started() && WIFEXITED(s.worker->Status()) ? WEXITSTATUS(s.worker->Status()) : EXIT_FAILED;
    // A worker may exit with 0 and still not have succeeded, for want of an "ok" report; that must
    // not make the run's status 0.
    if (status == 0) status = EXIT_FAILED;
    // 0 stands for no failure so far. Failures with 3 and 3 give 3; 3 and 4 give 1.
    if (shared != 0 && shared != status) return EXIT_FAILED;
    shared = status;
  }
  return shared;
}

int Run::Go() {
  Start();
  Draw(true);
  while (AnyRunning()) {
    std::vector<pollfd> fds;
    for (const Slot& s : slots_) {
      for (int k = 0; k < GangWorker::STREAM_COUNT; ++k) {
        if (s.worker->Fd(GangWorker::Stream(k)) >= 0) fds.push_back({s.worker->Fd(GangWorker::Stream(k)), POLLIN, 0});
      }
    }
    // The result is not needed: the reads do not block, so after a time-out or an interrupting
    // signal the round simply goes on.
    poll(fds.data(), nfds_t(fds.size()), POLL_MS);
    PassOnSignals();
    double now = Now();
    for (Slot& s : slots_) Follow(&s, now);
    Draw(false);
  }
  // Forced, since the last change may have come within the redraw interval.
  Draw(true);
  Summarize();
  return ExitStatus();
}

}  // namespace

int GangRun::Run(const Plan& plan) {
  ::Run run(plan);
  return run.Go();
}
