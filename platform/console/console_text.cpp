// The user messages, start prompt, progress and counted waits of a console
// program, for every system: text on the standard streams stands in for the
// message boxes, and a line redrawn in place, fitted to the terminal's
// width, shows progress on a terminal (one line per tenth elsewhere).
// Only the success message goes to standard output; the warning, the
// prompt, failures and progress go to standard error, so that a redirected
// standard output never holds what the user must see. Quiet leaves the
// failures and the prompt; a reserved standard output (a machine-readable
// result) takes the success message to standard error too.
#include "platform/console/console_text.h"
#include "platform/console/terminal.h"
#include "platform/platform.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

typedef std::chrono::steady_clock Clock;

bool gQuiet = false;
bool gOutputReserved = false;  // standard output carries the program's own result only
FILE* gOut = nullptr;          // nullptr: stdout, or stderr while standard output is reserved
FILE* gErr = nullptr;          // nullptr: stderr
ConsoleText::ProgressObserver* gObserver = nullptr;

FILE* Out() {
  return gOut ? gOut : gOutputReserved ? stderr : stdout;
}
FILE* Err() {
  return gErr ? gErr : stderr;
}

bool IsTerminal(FILE* f) {
  return isatty(fileno(f)) == 1;
}

}  // namespace

void ConsoleText::SetStreams(FILE* out, FILE* err) {
  gOut = out;
  gErr = err;
}

void Platform::SetConsole(bool quiet, bool standardOutputReserved) {
  gQuiet = quiet;
  gOutputReserved = standardOutputReserved;
}

void ConsoleText::SetProgressObserver(ProgressObserver* observer) {
  gObserver = observer;
}

void Platform::ProgressPhase(const char* phase) {
  if (gObserver) gObserver->Phase(phase);
}

void Platform::ProgressPart(const char* name) {
  if (gObserver) gObserver->Part(name);
}

// ---- Progress -----------------------------------------------------------
// On a terminal one line, fitted to its width, is redrawn in place: the
// label, a bar, the percentage, the rate and the time left. Elsewhere (a
// log) a step prints a line when it starts, one per tenth done and one when
// it finishes.

namespace {

const unsigned TENTHS = 10;
const unsigned DEFAULT_COLUMNS = 80;
const unsigned BAR_MIN = 10;
const double REDRAW_SECONDS = 0.1;

struct Progress {
  bool active;
  bool onTerminal;
  bool lineDrawn;  // the terminal line holds text not yet ended by a newline
  std::string label;
  uint32_t total;
  uint32_t done;
  unsigned tenthsShown;
  Clock::time_point start;
  Clock::time_point lastDraw;
};

Progress gProgress = {false, false, false, "", 0, 0, 0, {}, {}};

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The width of the terminal that f writes to.
unsigned TerminalColumns(FILE* f) {
  unsigned columns = ConsoleTerminal::Columns(f);
  return columns ? columns : DEFAULT_COLUMNS;
}

// Ends a partly drawn terminal line so that other output starts afresh.
void EndProgressLine() {
  if (!gProgress.lineDrawn) return;
  std::fputc('\n', Err());
  std::fflush(Err());
  gProgress.lineDrawn = false;
}

unsigned Percent() {
  return gProgress.total ? unsigned(uint64_t(gProgress.done) * 100 / gProgress.total) : 100u;
}

double Rate() {
  double elapsed = SecondsSince(gProgress.start);
  return elapsed > 0 ? gProgress.done / elapsed : 0;
}

// "12.3 KiB/s, 8 s left" as far as known; "" before the first bytes.
std::string RateText() {
  double rate = Rate();
  if (gProgress.done == 0 || rate <= 0) return "";
  char text[64];
  int n = std::snprintf(text, sizeof text, "%.1f KiB/s", rate / 1024);
  if (gProgress.done < gProgress.total) {
    std::snprintf(text + n, sizeof text - n, ", %.0f s left", (gProgress.total - gProgress.done) / rate);
  }
  return text;
}

// The terminal line in at most columns - 1 characters: what does not fit
// goes first the bar, then the rate, then the end of the label.
std::string TerminalLine(unsigned columns) {
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3u%%", Percent());
  std::string rate = RateText();
  std::string tail = std::string(" ") + percent + (rate.empty() ? "" : "  " + rate);
  size_t room = columns > 1 ? columns - 1 : 0;
  if (gProgress.label.size() + tail.size() + 3 + BAR_MIN <= room) {
    size_t width = room - gProgress.label.size() - tail.size() - 3;
    size_t filled = gProgress.total ? size_t(uint64_t(gProgress.done) * width / gProgress.total) : width;
    return gProgress.label + " [" + std::string(filled, '#') + std::string(width - filled, '.') + "]" + tail;
  }
  std::string line = gProgress.label + tail;
  if (line.size() > room) line = gProgress.label + " " + percent;
  return line.substr(0, room);
}

void DrawProgress() {
  std::fprintf(Err(), "\r\033[K%s", TerminalLine(TerminalColumns(Err())).c_str());
  std::fflush(Err());
  gProgress.lineDrawn = true;
  gProgress.lastDraw = Clock::now();
}

// Off a terminal: a line for each tenth that done has reached since the last.
void LogTenths() {
  unsigned tenths = gProgress.total ? unsigned(uint64_t(gProgress.done) * TENTHS / gProgress.total) : TENTHS;
  if (tenths <= gProgress.tenthsShown) return;
  gProgress.tenthsShown = tenths;
  std::string rate = RateText();
  std::fprintf(Err(), "%s: %u%% (%u of %u bytes%s%s)\n", gProgress.label.c_str(), tenths * 100 / TENTHS, gProgress.done,
               gProgress.total, rate.empty() ? "" : ", ", rate.c_str());
  std::fflush(Err());
}

}  // namespace

void Platform::ProgressStart(const char* label, uint32_t total) {
  if (gObserver) gObserver->Start(label, total);
  EndProgressLine();
  gProgress.active = !gQuiet && !gObserver;
  if (!gProgress.active) return;
  gProgress.onTerminal = IsTerminal(Err());
  gProgress.label = label;
  gProgress.total = total;
  gProgress.done = 0;
  gProgress.tenthsShown = 0;
  gProgress.start = Clock::now();
  if (gProgress.onTerminal) {
    DrawProgress();
    return;
  }
  std::fprintf(Err(), "%s: %u bytes\n", label, total);
  std::fflush(Err());
}

void Platform::ProgressAdvance(uint32_t done) {
  if (gObserver) gObserver->Advance(done);
  if (!gProgress.active) return;
  gProgress.done = done;
  if (!gProgress.onTerminal) return LogTenths();
  if (SecondsSince(gProgress.lastDraw) >= REDRAW_SECONDS) DrawProgress();
}

void Platform::ProgressFinish() {
  if (gObserver) gObserver->Finish();
  if (!gProgress.active) return;
  gProgress.active = false;
  if (gProgress.onTerminal) {
    DrawProgress();
    EndProgressLine();
    return;
  }
  LogTenths();
  double elapsed = SecondsSince(gProgress.start);
  if (gProgress.done < gProgress.total) {
    std::fprintf(Err(), "%s: stopped after %u of %u bytes, %.1f s\n", gProgress.label.c_str(), gProgress.done,
                 gProgress.total, elapsed);
  } else {
    std::fprintf(Err(), "%s: done, %u bytes in %.1f s\n", gProgress.label.c_str(), gProgress.done, elapsed);
  }
  std::fflush(Err());
}

void Platform::Wait(uint32_t milliseconds, const char* label) {
  if (gObserver) gObserver->Wait(label, milliseconds);
  EndProgressLine();
  if (gQuiet || gObserver) return Platform::Sleep(milliseconds);
  if (!IsTerminal(Err())) {
    std::fprintf(Err(), "%s (%u s)\n", label, (milliseconds + 999) / 1000);
    std::fflush(Err());
    Platform::Sleep(milliseconds);
    return;
  }
  for (uint32_t left = milliseconds; left > 0;) {
    std::fprintf(Err(), "\r\033[K%s: %u s", label, (left + 999) / 1000);
    std::fflush(Err());
    uint32_t slice = left % 1000 ? left % 1000 : 1000;
    Platform::Sleep(slice);
    left -= slice;
  }
  std::fprintf(Err(), "\r\033[K%s: done\n", label);
  std::fflush(Err());
}

// ---- User messages ------------------------------------------------------

void Platform::ShowMessage(const char* text, const char* caption, uint32_t icon) {
  EndProgressLine();
  if (gQuiet && icon != MESSAGE_ERROR) return;
  FILE* f = icon == MESSAGE_INFORMATION ? Out() : Err();
  const char* mark = icon == MESSAGE_ERROR ? "(X)" : icon == MESSAGE_EXCLAMATION ? "(!)" : "(i)";
  std::fprintf(f, "\n== %s ==\n%s ", caption, mark);
  for (const char* p = text; *p; ++p) {
    if (p[0] == '\r' && p[1] == '\n') {
      std::fputs("\n    ", f);
      ++p;
      continue;
    }
    std::fputc(*p, f);
  }
  std::fputc('\n', f);
  std::fflush(f);
}

namespace {

// One answer line from standard input without its line end; false at the
// end of input or when a read was interrupted (POSIX: the signal is caught
// without restart; Win32: the console read ends on Ctrl-C).
bool ReadAnswer(std::string* line) {
  line->clear();
  for (;;) {
    char c;
    int n = int(read(STDIN_FILENO, &c, 1));
    if (n <= 0) return false;
    if (c == '\n') return true;
    *line += c;
  }
}

std::string Lowered(std::string s) {
  for (char& c : s) c = char(std::tolower((unsigned char)c));
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Keys pressed before the question was shown (type-ahead: an Enter for an
// earlier program) are no answer to it and are thrown away.
void DiscardTypeAhead() {
  ConsoleTerminal::DiscardInput();
}

}  // namespace

// Only the first showing discards what is pending: what follows it was
// typed in answer to it.
Platform::Answer Platform::Ask(const char* question) {
  std::string line;
  DiscardTypeAhead();
  for (;;) {
    EndProgressLine();
    std::fputs(question, Err());
    std::fflush(Err());
    errno = 0;
    if (!ReadAnswer(&line)) {
      std::fputc('\n', Err());
      return errno == EINTR ? ANSWER_INTERRUPTED : ANSWER_END_OF_INPUT;
    }
    std::string answer = Lowered(line);
    if (answer.empty() || answer == "y" || answer == "yes") return ANSWER_START;
    if (answer == "n" || answer == "no") return ANSWER_DECLINE;
  }
}

void Platform::ShowDetail(const char* text) {
  std::fprintf(Err(), "    %s\n", text);
  std::fflush(Err());
}

void Platform::ShowAlreadyRunning(const char* job) {
  std::fprintf(Err(), "gps-fw-update: %s.\n", Platform::GuardHolder(job));
  std::fflush(Err());
}

void Platform::ShowWarning(const char* text) {
  EndProgressLine();
  std::fprintf(Err(), "gps-fw-update: warning: %s\n", text);
  std::fflush(Err());
}
