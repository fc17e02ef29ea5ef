// The user messages, progress and counted waits of a console program, for
// every system: text on the standard streams stands in for the message
// boxes, and a line redrawn in place shows progress on a terminal.
#include "platform/platform.h"
#include "platform/console/console_text.h"

#include <chrono>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

typedef std::chrono::steady_clock Clock;

bool gAssumeYes = false;
FILE* gOut = nullptr;  // nullptr: stdout
FILE* gErr = nullptr;  // nullptr: stderr

FILE* Out() { return gOut ? gOut : stdout; }
FILE* Err() { return gErr ? gErr : stderr; }

bool IsTerminal(FILE* f) { return isatty(fileno(f)) == 1; }

}  // namespace

void Platform::SetAssumeYes(bool yes) { gAssumeYes = yes; }
void ConsoleText::SetStreams(FILE* out, FILE* err) {
  gOut = out;
  gErr = err;
}

// ---- Progress -----------------------------------------------------------
// On a terminal one line is redrawn in place; elsewhere a step prints one
// line when it starts and one when it finishes.

namespace {

struct Progress {
  bool active;
  bool onTerminal;
  bool lineDrawn;       // the terminal line holds text not yet ended by a newline
  std::string label;
  uint32_t total;
  uint32_t done;
  Clock::time_point start;
  Clock::time_point lastDraw;
};

Progress gProgress = {false, false, false, "", 0, 0, {}, {}};

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Ends a partly drawn terminal line so that other output starts afresh.
void EndProgressLine() {
  if (!gProgress.lineDrawn) return;
  std::fputc('\n', Out());
  std::fflush(Out());
  gProgress.lineDrawn = false;
}

void DrawProgress() {
  double elapsed = SecondsSince(gProgress.start);
  double rate = elapsed > 0 ? gProgress.done / elapsed : 0;
  std::fprintf(Out(), "\r\033[K%s: %u of %u bytes (%u%%)", gProgress.label.c_str(), gProgress.done,
               gProgress.total, gProgress.total ? unsigned(uint64_t(gProgress.done) * 100 / gProgress.total) : 100u);
  if (gProgress.done > 0 && rate > 0) {
    std::fprintf(Out(), ", %.1f KiB/s", rate / 1024);
    if (gProgress.done < gProgress.total) {
      std::fprintf(Out(), ", %.0f s left", (gProgress.total - gProgress.done) / rate);
    }
  }
  std::fflush(Out());
  gProgress.lineDrawn = true;
  gProgress.lastDraw = Clock::now();
}

}  // namespace

void Platform::ProgressStart(const char* label, uint32_t total) {
  EndProgressLine();
  gProgress.active = true;
  gProgress.onTerminal = IsTerminal(Out());
  gProgress.label = label;
  gProgress.total = total;
  gProgress.done = 0;
  gProgress.start = Clock::now();
  if (gProgress.onTerminal) {
    DrawProgress();
    return;
  }
  std::fprintf(Out(), "%s: %u bytes\n", label, total);
  std::fflush(Out());
}

void Platform::ProgressAdvance(uint32_t done) {
  if (!gProgress.active) return;
  gProgress.done = done;
  if (gProgress.onTerminal && SecondsSince(gProgress.lastDraw) >= 0.1) DrawProgress();
}

void Platform::ProgressFinish() {
  if (!gProgress.active) return;
  gProgress.active = false;
  if (gProgress.onTerminal) {
    DrawProgress();
    EndProgressLine();
    return;
  }
  double elapsed = SecondsSince(gProgress.start);
  std::fprintf(Out(), "%s: done, %u bytes in %.1f s\n", gProgress.label.c_str(), gProgress.done, elapsed);
  std::fflush(Out());
}

void Platform::Wait(uint32_t milliseconds, const char* label) {
  EndProgressLine();
  if (!IsTerminal(Out())) {
    std::fprintf(Out(), "%s (%u s)\n", label, (milliseconds + 999) / 1000);
    std::fflush(Out());
    Platform::Sleep(milliseconds);
    return;
  }
  for (uint32_t left = milliseconds; left > 0;) {
    std::fprintf(Out(), "\r\033[K%s: %u s", label, (left + 999) / 1000);
    std::fflush(Out());
    uint32_t slice = left % 1000 ? left % 1000 : 1000;
    Platform::Sleep(slice);
    left -= slice;
  }
  std::fprintf(Out(), "\r\033[K%s: done\n", label);
  std::fflush(Out());
}

// ---- User messages ------------------------------------------------------

void Platform::ShowMessage(const char* text, const char* caption, uint32_t icon) {
  EndProgressLine();
  FILE* f = icon == MESSAGE_ERROR ? Err() : Out();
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
  // Only the warning before the update asks to be acknowledged.
  if (icon != MESSAGE_EXCLAMATION || gAssumeYes || isatty(STDIN_FILENO) != 1) return;
  std::fputs("Press Enter to start, Ctrl-C to cancel. ", f);
  std::fflush(f);
  for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
  }
}

void Platform::ShowDetail(const char* text) {
  std::fprintf(Err(), "    %s\n", text);
  std::fflush(Err());
}

void Platform::ShowAlreadyRunning() {
  std::fputs("gps-fw-update: another GPS firmware update is already running.\n", Err());
  std::fflush(Err());
}
