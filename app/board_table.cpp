// The boards' table and phase lines.
#include "app/board_table.h"

#include <algorithm>
#include <cstdio>

namespace {

using BoardProgress::Kind;
using BoardTable::Board;
using BoardTable::Result;

const size_t GAP = 2;

// The order is that of the table from left to right, and the values index HEADS, RIGHT_ALIGNED and
// the Layout arrays; COLUMN_COUNT must stay last.
enum Column { PORT, PART, PHASE, PERCENT, RATE, LEFT, RESULT, COLUMN_COUNT };
const char* const HEADS[COLUMN_COUNT] = {"PORT", "PART", "PHASE", "%", "RATE", "LEFT", "RESULT"};
const bool RIGHT_ALIGNED[COLUMN_COUNT] = {false, false, false, true, true, true, false};

// PercentText divides by total and relies on this test to keep 0 out.
bool HasStep(const Board& b) {
  return b.total != 0;
}

// Units done a second in the current step; 0 before any.
double Rate(const Board& b, double now) {
  double elapsed = now - b.stepStarted;
  return elapsed > 0 && b.done > 0 ? double(b.done) / elapsed : 0;
}

std::string PercentText(const Board& b) {
  if (!HasStep(b)) return "";
  char text[8];
  // The cap holds a count beyond the total at 100%, and the division rounds down: 999 of 1000
  // units show 99%.
  std::snprintf(text, sizeof text, "%u%%", unsigned(std::min(b.done, b.total) * 100 / b.total));
  return text;
}

std::string RateText(const Board& b, double now) {
  double rate = Rate(b, now);
  // A wait counts milliseconds, not bytes, so it has no rate; an ended board has none either, as
  // its figure would sink while now moves on.
  if (b.waiting || !HasStep(b) || rate <= 0 || b.result != Result::RUNNING) return "";
  char text[24];
  std::snprintf(text, sizeof text, "%.1f KiB/s", rate / 1024);
  return text;
}

std::string DurationText(double seconds) {
  char text[24];
  // Rounds to the nearest second before choosing the form: 99.4 gives "99 s", 99.5 gives "1:40".
  unsigned s = unsigned(seconds + 0.5);
  if (s < 100) {
    std::snprintf(text, sizeof text, "%u s", s);
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", s / 60, s % 60);
  }
  return text;
}

std::string LeftText(const Board& b, double now) {
  // Leaving when done has reached total also keeps the unsigned subtractions below from wrapping.
  if (!HasStep(b) || b.done >= b.total || b.result != Result::RUNNING) return "";
  if (b.waiting) return DurationText(double(b.total - b.done) / 1000);
  double rate = Rate(b, now);
  // Assumes the step's average rate so far holds: 1000 of 4000 units in 2 s is 500 a second, so 6
  // s are left.
  return rate > 0 ? DurationText(double(b.total - b.done) / rate) : "";
}

std::string ResultText(const Board& b) {
  switch (b.result) {
    case Result::RUNNING:
      return "";
    case Result::SUCCEEDED:
      return "ok";
    case Result::FAILED:
      return b.step.empty() ? "FAILED" : "FAILED " + b.step;
    case Result::STOPPED:
      return "stopped";
  }
  return "";
}

// Measure and Lines both take their text from here, so with the same tokens and now a column is as
// wide as its longest cell.
std::string Cell(const Board& b, Column c, bool tokens, double now) {
  switch (c) {
    case PORT:
      return tokens ? b.token : b.port;
    case PART:
      return b.part;
    case PHASE:
      return b.phase;
    case PERCENT:
      return PercentText(b);
    case RATE:
      return RateText(b, now);
    case LEFT:
      return LeftText(b, now);
    case RESULT:
      return ResultText(b);
    case COLUMN_COUNT:
      break;
  }
  return "";
}

struct Layout {
  bool shown[COLUMN_COUNT];
  size_t width[COLUMN_COUNT];
  bool tokens;
};

Layout Measure(const std::vector<Board>& boards, bool tokens, double now) {
  Layout l;
  l.tokens = tokens;
  for (int c = 0; c < COLUMN_COUNT; ++c) {
    l.shown[c] = true;
    l.width[c] = std::string(HEADS[c]).size();
    for (const Board& b : boards) l.width[c] = std::max(l.width[c], Cell(b, Column(c), tokens, now).size());
  }
  return l;
}

size_t TotalWidth(const Layout& l) {
  size_t total = 0, shown = 0;
  for (int c = 0; c < COLUMN_COUNT; ++c) {
    if (!l.shown[c]) continue;
    total += l.width[c];
    ++shown;
  }
  // With no column shown, shown - 1 would wrap around, hence the 0.
  return shown ? total + GAP * (shown - 1) : 0;
}

// The layout that fits room, giving up what matters least first.
Layout Fit(const std::vector<Board>& boards, size_t room, double now) {
  Layout l = Measure(boards, false, now);
  if (TotalWidth(l) <= room) return l;
  l = Measure(boards, true, now);
  for (Column dropped : {RATE, LEFT, PART}) {
    // Tested before each drop, so short port names alone may be enough. After the last drop
    // nothing is tested again: Row cuts what is still too long.
    if (TotalWidth(l) <= room) break;
    l.shown[dropped] = false;
  }
  return l;
}

std::string Row(const Layout& l, const std::string (&cells)[COLUMN_COUNT], size_t room) {
  std::string line;
  for (int c = 0; c < COLUMN_COUNT; ++c) {
    if (!l.shown[c]) continue;
    if (!line.empty()) line += std::string(GAP, ' ');
    // The min keeps the unsigned subtraction from wrapping if a cell is wider than its column.
    std::string pad(l.width[c] - std::min(l.width[c], cells[c].size()), ' ');
    line += RIGHT_ALIGNED[c] ? pad + cells[c] : cells[c] + pad;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line.substr(0, room);
}

std::string Totals(const std::vector<Board>& boards, double now, double started) {
  size_t ok = 0, failed = 0, running = 0;
  for (const Board& b : boards) {
    ok += b.result == Result::SUCCEEDED;
    // A stopped board counts as failed here, so the three counts add up to the number of boards.
    failed += b.result == Result::FAILED || b.result == Result::STOPPED;
    running += b.result == Result::RUNNING;
  }
  char text[96];
  std::snprintf(text, sizeof text, "%zu boards: %zu ok, %zu failed, %zu running; %s", boards.size(), ok, failed,
                running, DurationText(now - started).c_str());
  return text;
}

}  // namespace

bool BoardTable::Apply(Board* b, const BoardProgress::Event& e, double now) {
  // Kept to compare at the end: an event that names the phase the board is already in returns
  // false.
  std::string phase = b->phase;
  switch (e.kind) {
    case Kind::PHASE:
      b->phase = e.text;
      b->label.clear();
      // A total of 0 means no step, which blanks the percent, rate and time left until the next
      // START or WAIT.
      b->done = b->total = 0;
      break;
    case Kind::PART:
      b->part = e.text;
      break;
    case Kind::START:
    case Kind::WAIT:
      b->waiting = e.kind == Kind::WAIT;
      if (b->waiting) b->phase = "wait";
      b->label = e.text;
      b->done = 0;
      b->total = e.total;
      // Rate divides by the time since this moment, so it must restart together with done.
      b->stepStarted = now;
      break;
    case Kind::ADVANCE:
      // The event carries the count so far, not an increment.
      b->done = e.done;
      break;
    case Kind::FINISH:
      break;
  }
  return b->phase != phase;
}

void BoardTable::End(Board* b, Result result, const std::string& step, const std::string& sentence) {
  b->result = result;
  if (result == Result::SUCCEEDED) {
    b->phase = "done";
    // Brings the percent to 100% even if the last advance fell short; a board without a step stays
    // blank.
    b->done = b->total;
    return;
  }
  // An empty step or sentence leaves what the board already holds, and the phase stays as it was,
  // for PhaseLine to name where a stopped board was.
  if (!step.empty()) b->step = step;
  if (!sentence.empty()) b->sentence = sentence;
}

std::vector<std::string> BoardTable::Lines(const std::vector<Board>& boards, unsigned columns, double now,
                                           double started) {
  // Widths of 0 and 1 both give no room, and so empty lines, rather than a wrapped subtraction.
  size_t room = columns > 1 ? columns - 1 : 0;
  Layout l = Fit(boards, room, now);
  std::vector<std::string> lines;
  std::string heads[COLUMN_COUNT];
  for (int c = 0; c < COLUMN_COUNT; ++c) heads[c] = HEADS[c];
  lines.push_back(Row(l, heads, room));
  for (const Board& b : boards) {
    std::string cells[COLUMN_COUNT];
    // Uses the same now and the token choice of the layout, so the cells match the widths measured
    // in Fit.
    for (int c = 0; c < COLUMN_COUNT; ++c) cells[c] = Cell(b, Column(c), l.tokens, now);
    lines.push_back(Row(l, cells, room));
  }
  lines.push_back(Totals(boards, now, started).substr(0, room));
  return lines;
}

std::string BoardTable::PhaseLine(const Board& b) {
  std::string part = b.part.empty() ? "" : " (" + b.part + ")";
  switch (b.result) {
    case Result::RUNNING:
      return b.port + ": " + b.phase + part;
    case Result::SUCCEEDED:
      return b.port + ": ok" + part;
    case Result::FAILED:
      // The sentence is preferred; the step is named only when there is no sentence.
      return b.port + (b.sentence.empty() ? ": failed at step " + b.step : ": failed: " + b.sentence);
    case Result::STOPPED:
      return b.port + ": stopped during " + b.phase;
  }
  return b.port;
}
