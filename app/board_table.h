#pragma once
// What the parent of a many-boards run knows of each board, from its
// worker's progress events, and how it shows it: a table of one row per
// board fitted to a terminal's width (redrawn in place by the caller), or
// one line per board per phase change.
#include <string>
#include <vector>

#include "app/board_progress.h"

namespace BoardTable {

enum class Result { RUNNING, SUCCEEDED, FAILED, STOPPED };

struct Board {
  std::string port;   // as the command line gave it
  std::string token;  // its short name: the last part of its path
  std::string part;   // "" until identified
  std::string phase = "starting";
  // The current progress step or counted wait; none when its total is 0.
  std::string label;
  uint64_t done = 0;
  uint64_t total = 0;
  bool waiting = false;  // the step is a counted wait: done and total in milliseconds
  double stepStarted = 0;
  Result result = Result::RUNNING;
  std::string step;      // the failing step ("B", "read", "worker", ...)
  std::string sentence;  // what failed, in plain words
};

// Takes an event at time now (seconds on a steady clock). True when the
// board's phase changed.
bool Apply(Board* board, const BoardProgress::Event& event, double now);
// Moves the board on to its end: the result, and for a failure its step
// and sentence.
void End(Board* board, Result result, const std::string& step, const std::string& sentence);

// The table's lines at time now: the heading first and last a totals line
// (with the time since started), each at most columns - 1 characters wide
// (so that no terminal wraps them). What does not fit goes in this order:
// the ports' folders, the rate, the time left, the part; what still does
// not fit is cut off.
std::vector<std::string> Lines(const std::vector<Board>& boards, unsigned columns, double now, double started);

// The line off a terminal after a phase change or the end: "PORT: phase",
// with the part once known; the result at the end.
std::string PhaseLine(const Board& board);

}  // namespace BoardTable
