// The boards' table on a real terminal: eight emulated boards updated from
// one command inside tmux at 80 and at 50 columns, the screen captured
// while they program and at the end.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/app_fixture.h"
#include "tests/app/gang_boards_fixture.h"

namespace {

const size_t BOARDS = 8;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The end of the run of characters from at that pass is (at itself when none does).
size_t Skip(const std::string& text, size_t at, int (*is)(int)) {
  while (at < text.size() && is(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

int IsBlank(int c) {
  return c == ' ';
}

int IsDigit(int c) {
  return std::isdigit(c);
}

int IsRateDigit(int c) {
  return IsDigit(c) || c == '.';
}

// Whether a row of screen shows a board programming at 1 to 99 %: the
// phase, blanks, the percentage and, with rate, two or more blanks and a
// figure in KiB/s after it.
bool ShowsProgramming(const std::string& screen, bool rate) {
  const std::string phase = " program ";
  for (size_t at = screen.find(phase); at != std::string::npos; at = screen.find(phase, at + 1)) {
    size_t digits = Skip(screen, at + phase.size(), IsBlank);
    size_t end = Skip(screen, digits, IsDigit);
    if (end == digits || end - digits > 2 || screen[digits] == '0' || screen.compare(end, 1, "%") != 0) continue;
    if (!rate) return true;
    size_t figure = Skip(screen, end + 1, IsBlank);
    size_t figureEnd = Skip(screen, figure, IsRateDigit);
    if (figure - (end + 1) >= 2 && figureEnd > figure && screen.compare(figureEnd, 6, " KiB/s") == 0) return true;
  }
  return false;
}

// A tmux server of the test's own, on a socket in its folder.
struct Tmux {
  std::string socket;
  explicit Tmux(const std::string& dir) : socket(dir + "/tmux.sock") {}
  ~Tmux() { std::system(("tmux -S '" + socket + "' kill-server 2>/dev/null").c_str()); }
  // Starts the session; its server's start is tried again when it fails
  // (it has been seen to fail once on a loaded machine).
  bool Start(unsigned columns, const std::string& command) const {
    std::string line = "tmux -S '" + socket + "' -f /dev/null new-session -d -x " + std::to_string(columns) +
                       " -y 40 \"" + command + "\"";
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (std::system(line.c_str()) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }
  std::string Screen() const {
    std::string path = socket + ".screen";
    std::system(("tmux -S '" + socket + "' capture-pane -p > '" + path + "'").c_str());
    return ReadFile(path);
  }
  // The screen once wanted holds for it; "" after 120 s.
  std::string WaitFor(const std::function<bool(const std::string&)>& wanted) const {
    for (int i = 0; i < 1200; ++i) {
      std::string screen = Screen();
      if (wanted(screen)) return screen;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
  }
};

// The rows of the table on a screen: the heading, a row per board, the
// totals line; every row within the width, each board once, the table
// once (it is redrawn in place, not appended).
void ExpectTable(const std::string& screen, unsigned columns, const std::string& folder,
                 const std::vector<std::string>& boards, std::optional<bool> rate) {
  std::vector<std::string> lines = Lines(screen);
  size_t heading = 0;
  while (heading < lines.size() && lines[heading].compare(0, 4, "PORT") != 0) ++heading;
  ASSERT_LT(heading + BOARDS + 1, lines.size()) << screen;
  EXPECT_EQ(Count(screen, "PORT "), 1u) << screen;
  if (rate) {
    EXPECT_EQ(lines[heading].find("RATE") != std::string::npos, *rate) << lines[heading];
  }
  for (size_t i = 0; i < BOARDS; ++i) {
    const std::string& row = lines[heading + 1 + i];
    EXPECT_LT(row.size(), columns) << row;
    // The port as given or, when the columns are short, its last part.
    size_t name = row.find(' ');
    ASSERT_NE(name, std::string::npos) << row;
    EXPECT_TRUE(row.substr(0, name) == boards[i] || row.substr(0, name) == folder + "/" + boards[i]) << row;
    EXPECT_EQ(Count(screen, boards[i] + " "), 1u) << screen;
  }
  EXPECT_NE(lines[heading + 1 + BOARDS].find("8 boards: "), std::string::npos) << screen;
}

class TableOnATerminal : public ::testing::TestWithParam<unsigned> {};

TEST_P(TableOnATerminal, FitsAndIsRedrawnInPlace) {
  if (std::system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed (scripts/setup-deps)";
  const unsigned columns = GetParam();
  Handheld hh;
  WriteFile(hh.Firmware(), SRecords(TestImage(256 * 1024)));
  std::vector<std::vector<std::string>> options;
  std::vector<std::string> links;
  for (size_t i = 0; i < BOARDS; ++i) {
    options.push_back({"--part", i % 2 ? "MX29LV160BB" : "AM29LV800BB"});
    links.push_back("board" + std::to_string(i + 1));
  }
  Boards boards(hh, options);
  ASSERT_TRUE(boards.Ready());
  std::string ports;
  for (size_t i = 0; i < BOARDS; ++i) ports += " --port '" + boards.Port(i) + "'";
  Tmux tmux(hh.root);
  std::string command =
      "GPS_FW_UPDATE_TEST_TIME_SCALE=1 GPS_FW_UPDATE_TEST_LINE_TIME_SCALE=" + std::string(EMULATED_LINE_TIME_SCALE) +
      " GPS_FW_UPDATE_LOCK_DIR='" + TestSupport::ScratchDir::Locks() + "' " + std::string(GPS_FW_UPDATE) + ports +
      " --root '" + hh.root + "' --no-compress --yes; echo EXIT \\$?; sleep 600";
  ASSERT_TRUE(tmux.Start(columns, command));
  // A board some way into its programming, with its rate where there is room.
  bool rate = columns >= 80;
  std::string during = tmux.WaitFor([rate](const std::string& screen) { return ShowsProgramming(screen, rate); });
  std::string end = tmux.WaitFor([](const std::string& screen) { return screen.find("EXIT ") != std::string::npos; });
  boards.Stop();
  ASSERT_FALSE(during.empty()) << tmux.Screen();
  ASSERT_FALSE(end.empty()) << tmux.Screen();
  // While the boards program, at 80 columns the folders give way (the
  // link paths are long) but the rate stays; at 50 the rate and the time
  // left go too.
  ExpectTable(during, columns, hh.root, links, columns >= 80);
  // At the end the rates are gone, and the columns fit as their texts allow.
  ExpectTable(end, columns, hh.root, links, std::nullopt);
  EXPECT_NE(end.find("8 boards: 8 ok, 0 failed, 0 running"), std::string::npos) << end;
  EXPECT_NE(end.find("update: 8 of 8 boards succeeded."), std::string::npos) << end;
  EXPECT_NE(end.find("EXIT 0"), std::string::npos) << end;
  EXPECT_EQ(Count(end, "MX29LV160BB"), BOARDS / 2) << end;
  EXPECT_FALSE(Handheld::Exists(hh.Firmware())) << "every board holds the firmware, yet its file stayed";
}

INSTANTIATE_TEST_SUITE_P(Widths, TableOnATerminal, ::testing::Values(80u, 50u));

}  // namespace
