// The parts of a many-boards run that need no chip: the workers' progress
// events, the port patterns and short names, the boards' table and lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/board_progress.h"
#include "app/board_table.h"
#include "app/gang_ports.h"
#include "platform/platform.h"
#include "tests/support/scratch_dir.h"

namespace {

using BoardProgress::Event;
using BoardProgress::Kind;
using BoardTable::Board;
using BoardTable::Result;

// Each event goes through Encode and Decode and must come back with the same four fields. Fields a
// kind has no use for stay empty or zero here, so they must also decode to empty or zero.
TEST(BoardProgress, EveryEventComesBackAsItWent) {
  const Event EVENTS[] = {
      {Kind::PHASE, "blank check", 0, 0},
      {Kind::PART, "AM29LV800BB", 0, 0},
      {Kind::START, "Programming", 0, 196608},
      {Kind::ADVANCE, "", 4096, 0},
      {Kind::FINISH, "", 0, 0},
      {Kind::WAIT, "Letting the GPS chip settle", 0, 10000},
  };
  for (const Event& e : EVENTS) {
    std::string line = BoardProgress::Encode(e);
    // A newline is what ReadEvents splits the stream on, so one inside an encoded event would cut
    // it in two.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    std::optional<Event> back = BoardProgress::Decode(line);
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(back->kind, e.kind) << line;
    EXPECT_EQ(back->text, e.text) << line;
    EXPECT_EQ(back->done, e.done) << line;
    EXPECT_EQ(back->total, e.total) << line;
  }
}

TEST(BoardProgress, WhatIsNoEventIsIgnored) {
  // In order: nothing, no JSON, JSON that is not an object, an unknown event name, a number where
  // the name belongs, no event key, and a known event whose closing brace is missing, as in a line
  // cut short. Decode must answer each with an empty optional.
  for (const char* line :
       {"", "not json", "[1,2]", "{\"event\":\"nope\"}", "{\"event\":3}", "{\"text\":\"x\"}", "{\"event\":\"phase\""}) {
    EXPECT_FALSE(BoardProgress::Decode(line)) << line;
  }
  // A part name from the chip that is not UTF-8 still makes one line.
  std::string line = BoardProgress::Encode({Kind::PART, "AM\xff\xfe", 0, 0});
  // Only that the line decodes is checked. The text is not compared, so the invalid bytes need not
  // survive the trip.
  ASSERT_TRUE(BoardProgress::Decode(line));
}

// Reads until end of file and only then splits, so an event that straddles two reads stays whole.
// The write end must be closed before the call, or read blocks for more. A last piece without a
// newline is dropped without a failure; a complete line that does not decode fails the test.
std::vector<Event> ReadEvents(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  std::vector<Event> events;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::optional<Event> e = BoardProgress::Decode(text.substr(at, end - at));
    EXPECT_TRUE(e) << text.substr(at, end - at);
    if (e) events.push_back(*e);
  }
  return events;
}

// The platform's progress calls reach the pipe in order while the writer
// lives, and no more after it.
TEST(BoardProgress, TheWriterFollowsThePlatformsProgress) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  {
    // The Platform calls below name no writer, so its construction must connect them to the pipe
    // and its destruction must disconnect them. The inner block sets that lifetime: the phase
    // "after" is reported once it has closed.
    BoardProgress::Writer writer(ends[1]);
    // pipe() leaves this flag clear, so it is the writer that set it. Without it, a program
    // started by exec from this process would inherit the write end, and the reader would see no
    // end of file while that program ran.
    EXPECT_NE(fcntl(ends[1], F_GETFD) & FD_CLOEXEC, 0);
    Platform::ProgressPhase("erase");
    Platform::ProgressPart("28F800C3B");
    Platform::ProgressStart("Erasing", 65536);
    Platform::ProgressAdvance(32768);
    Platform::ProgressFinish();
  }
  Platform::ProgressPhase("after");
  // Nothing has read the pipe so far; the few short lines wait in its buffer. Closing the last
  // write end lets ReadEvents finish.
  close(ends[1]);
  std::vector<Event> events = ReadEvents(ends[0]);
  close(ends[0]);
  // Five calls were made while the writer lived; a sixth event would be the "after" phase leaking
  // through.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].kind, Kind::PHASE);
  EXPECT_EQ(events[0].text, "erase");
  EXPECT_EQ(events[1].text, "28F800C3B");
  EXPECT_EQ(events[2].total, 65536u);
  EXPECT_EQ(events[3].done, 32768u);
  EXPECT_EQ(events[4].kind, Kind::FINISH);
}

// A parent that has gone: the first write fails and raises SIGPIPE once
// (the process's to handle); the writer then writes no more.
volatile sig_atomic_t gPipeSignals = 0;

TEST(BoardProgress, AParentGoneAwayEndsTheWriting) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  // The default action of SIGPIPE would end the test process, so a counting handler stands in. The
  // previous one is kept and put back only after the writer is destroyed, so that a write made by
  // its destructor would be counted too.
  void (*before)(int) = signal(SIGPIPE, [](int) { gPipeSignals = gPipeSignals + 1; });
  {
    BoardProgress::Writer writer(ends[1]);
    // The first report meets the closed read end and raises the signal. The other two must not
    // attempt a write, or the count would go past 1.
    for (int i = 0; i < 3; ++i) Platform::ProgressPhase("program");
  }
  signal(SIGPIPE, before);
  close(ends[1]);
  EXPECT_EQ(gPipeSignals, 1);
}

TEST(GangPorts, NamesSortWithTheirNumbersByValue) {
  struct Pair {
    const char* a;
    const char* b;
    bool before;
  };
  // Runs of digits compare as numbers: 2 comes before 10, though the character '1' sorts before
  // '2'. Letters that differ earlier decide first, so ttyS9 precedes ttyUSB0. Equal names give
  // false, as a sort's strict ordering requires.
  const Pair PAIRS[] = {
      {"/dev/ttyUSB2", "/dev/ttyUSB10", true},
      {"/dev/ttyUSB10", "/dev/ttyUSB2", false},
      {"/dev/ttyS9", "/dev/ttyUSB0", true},
      {"tty1a", "tty1b", true},
      {"tty", "tty0", true},
      {"tty007", "tty8", true},
      {"tty8", "tty007", false},
      {"same", "same", false},
  };
  for (const Pair& p : PAIRS) EXPECT_EQ(GangPorts::NameBefore(p.a, p.b), p.before) << p.a << " " << p.b;
}

// A folder of stand-ins for devices.
struct DeviceFolder {
  // Must stay declared before dir, whose initializer calls scratch.Path(): members are initialized
  // in the order of their declaration.
  TestSupport::ScratchDir scratch{"gang_ports"};
  std::string dir = scratch.Path();
  explicit DeviceFolder(const std::vector<std::string>& names) {
    for (const std::string& n : names) std::ofstream(dir + "/" + n) << "";
  }
};

TEST(GangPorts, PatternsExpandSortedAndOnce) {
  DeviceFolder d({"ttyUSB10", "ttyUSB2", "ttyUSB0", "ttyS0"});
  // ttyUSB2 is given twice, by the pattern and by name, and must appear once. A name without
  // wildcards passes through without having to exist. It is given last but expected first, so the
  // whole result is sorted, not each argument's matches.
  GangPorts::Expansion e = GangPorts::Expand({d.dir + "/ttyUSB*", d.dir + "/ttyUSB2", "/dev/plain-name"});
  EXPECT_EQ(e.error, "");
  std::vector<std::string> expected = {"/dev/plain-name", d.dir + "/ttyUSB0", d.dir + "/ttyUSB2", d.dir + "/ttyUSB10"};
  EXPECT_EQ(e.ports, expected);
}

TEST(GangPorts, APatternWithoutAMatchIsRefusedByName) {
  DeviceFolder d({"ttyS0"});
  GangPorts::Expansion e = GangPorts::Expand({d.dir + "/ttyS0", d.dir + "/ttyACM?"});
  // One pattern without a match empties the whole list, even though ttyS0 exists, so a run cannot
  // start on only some of the boards asked for.
  EXPECT_TRUE(e.ports.empty());
  EXPECT_NE(e.error.find(d.dir + "/ttyACM?"), std::string::npos) << e.error;
}

TEST(GangPorts, ShortNamesFillThePlaceholder) {
  EXPECT_EQ(GangPorts::Token("/dev/ttyUSB3"), "ttyUSB3");
  EXPECT_EQ(GangPorts::Token("COM9"), "COM9");
  // A trailing slash is ignored, so the short name is the last part that is not empty.
  EXPECT_EQ(GangPorts::Token("/tmp/boards/"), "boards");
  EXPECT_EQ(GangPorts::Substitute("dump-{port}.bin", "/dev/ttyUSB3"), "dump-ttyUSB3.bin");
  EXPECT_EQ(GangPorts::Substitute("{port}/{port}.s", "/dev/ttyS1"), "ttyS1/ttyS1.s");
  EXPECT_EQ(GangPorts::Substitute("plain.bin", "/dev/ttyS1"), "plain.bin");
  // Only the complete placeholder is replaced; near misses stay as typed.
  EXPECT_EQ(GangPorts::Substitute("{por}{port", "/dev/ttyS1"), "{por}{port");
}

TEST(GangPorts, ShortNamesThatClashAreFoundOnlyWhenUsed) {
  std::vector<std::string> ports = {"/a/ttyGPS", "/b/ttyGPS"};
  // Both ports shorten to ttyGPS, which matters only once an argument holds {port}: both boards
  // would then get the same file name. An empty string means no clash.
  EXPECT_EQ(GangPorts::TokenClash(ports, {"read", "dump.bin"}), "");
  std::string clash = GangPorts::TokenClash(ports, {"read", "dump-{port}.bin"});
  EXPECT_NE(clash.find("/a/ttyGPS and /b/ttyGPS"), std::string::npos) << clash;
  EXPECT_EQ(GangPorts::TokenClash({"/a/tty1", "/a/tty2"}, {"--trace", "t-{port}"}), "");
}

// Eight boards in every state the table shows.
std::vector<Board> EightBoards(double now) {
  std::vector<Board> boards(8);
  for (size_t i = 0; i < boards.size(); ++i) {
    // TheTableFitsTheTerminal counts on these lengths: the port has 29 characters and the token 6,
    // which is the 23 that short names save. Changing either text shifts its width limits.
    boards[i].port = "/tmp/gang_table.A1b2C3/board" + std::to_string(i + 1);
    boards[i].token = "board" + std::to_string(i + 1);
  }
  BoardTable::Apply(&boards[0], {Kind::PHASE, "connect", 0, 0}, now);
  for (size_t i = 1; i < 8; ++i) {
    BoardTable::Apply(&boards[i], {Kind::PART, "AM29LV800BB", 0, 0}, now - 20);
    BoardTable::Apply(&boards[i], {Kind::PHASE, "program", 0, 0}, now - 20);
    BoardTable::Apply(&boards[i], {Kind::START, "Programming", 0, 1048576}, now - 10);
    BoardTable::Apply(&boards[i], {Kind::ADVANCE, "", 524288, 0}, now);
  }
  // Both boards end at 50%, in the middle of programming. With boards[0] still connecting, six are
  // left running.
  BoardTable::End(&boards[3], Result::FAILED, "B", "step B failed: the flash did not take the data");
  BoardTable::End(&boards[7], Result::SUCCEEDED, "", "");
  return boards;
}

TEST(BoardTable, ARowShowsPercentRateAndTimeLeft) {
  const double now = 1000;
  std::vector<Board> boards = EightBoards(now);
  std::vector<std::string> lines = BoardTable::Lines(boards, 200, now, now - 42);
  // A heading, eight rows and the tally, so boards[i] is on lines[i + 1].
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0].substr(0, 4), "PORT");
  for (const char* head : {"PART", "PHASE", "%", "RATE", "LEFT", "RESULT"}) {
    EXPECT_NE(lines[0].find(head), std::string::npos) << head;
  }
  // Half of 1 MiB in 10 s: 51.2 KiB/s, 10 s left.
  const std::string& programming = lines[2];
  EXPECT_NE(programming.find(boards[1].port), std::string::npos) << programming;
  EXPECT_NE(programming.find("50%"), std::string::npos) << programming;
  EXPECT_NE(programming.find("51.2 KiB/s"), std::string::npos) << programming;
  EXPECT_NE(programming.find("10 s"), std::string::npos) << programming;
  EXPECT_NE(lines[4].find("FAILED B"), std::string::npos) << lines[4];
  EXPECT_NE(lines[8].find("done"), std::string::npos) << lines[8];
  // Its last progress event said half; success alone must raise the figure to 100%.
  EXPECT_NE(lines[8].find("100%"), std::string::npos) << lines[8];
  EXPECT_NE(lines[8].find("ok"), std::string::npos) << lines[8];
  EXPECT_EQ(lines[8].find("KiB/s"), std::string::npos) << "a finished board has no rate: " << lines[8];
  EXPECT_EQ(lines[9], "8 boards: 1 ok, 1 failed, 6 running; 42 s");
}

// Narrower terminals give up the folders, then the rate, the time left and
// the part; no line reaches the last column.
TEST(BoardTable, TheTableFitsTheTerminal) {
  const double now = 1000;
  std::vector<Board> boards = EightBoards(now);
  struct Width {
    unsigned columns;
    bool folders, rate, left, part;
  };
  // The widest table: 29 + 11 + 7 + 4 + 10 + 4 + 8 characters and six gaps
  // of two: 85; short names take 23 off, the rate 12, the time left 6, the part 13.
  const Width WIDTHS[] = {
      {200, true, true, true, true},    {86, true, true, true, true},     {85, false, true, true, true},
      {80, false, true, true, true},    {63, false, true, true, true},    {62, false, false, true, true},
      {51, false, false, true, true},   {50, false, false, false, true},  {45, false, false, false, true},
      {44, false, false, false, false}, {40, false, false, false, false},
  };
  // The widths come in pairs around each limit, since a line must stay shorter than the terminal.
  // The full 85 characters need 86 columns. Short names leave 62, which need 63; without the rate
  // 50 are left, which need 51; without the time left 44, which need 45.
  for (const Width& w : WIDTHS) {
    std::vector<std::string> lines = BoardTable::Lines(boards, w.columns, now, now);
    for (const std::string& line : lines) EXPECT_LT(line.size(), w.columns) << w.columns << ": " << line;
    EXPECT_EQ(lines[2].find("/tmp/") != std::string::npos, w.folders) << w.columns << ": " << lines[2];
    EXPECT_NE(lines[2].find("board2"), std::string::npos) << w.columns << ": " << lines[2];
    EXPECT_EQ(lines[0].find("RATE") != std::string::npos, w.rate) << w.columns << ": " << lines[0];
    EXPECT_EQ(lines[0].find("LEFT") != std::string::npos, w.left) << w.columns << ": " << lines[0];
    EXPECT_EQ(lines[0].find("PART") != std::string::npos, w.part) << w.columns << ": " << lines[0];
    EXPECT_NE(lines[4].find("FAILED B"), std::string::npos) << w.columns << ": " << lines[4];
  }
  // Too narrow for even the first columns: cut, never wrapped.
  for (const std::string& line : BoardTable::Lines(boards, 12, now, now)) EXPECT_LE(line.size(), 11u) << line;
}

TEST(BoardTable, AWaitCountsDownAndPhasesAreToldOnce) {
  Board b;
  b.port = "/dev/ttyUSB0";
  // Apply returns true when the board enters a new phase, which is when a phase line is due. A
  // part name or the same phase again returns false.
  EXPECT_TRUE(BoardTable::Apply(&b, {Kind::PHASE, "checksum", 0, 0}, 0));
  EXPECT_FALSE(BoardTable::Apply(&b, {Kind::PART, "MX29LV160BB", 0, 0}, 0));
  EXPECT_FALSE(BoardTable::Apply(&b, {Kind::PHASE, "checksum", 0, 0}, 0));
  EXPECT_EQ(BoardTable::PhaseLine(b), "/dev/ttyUSB0: checksum (MX29LV160BB)");
  EXPECT_TRUE(BoardTable::Apply(&b, {Kind::WAIT, "Letting the GPS chip settle", 0, 10000}, 5));
  // Set by hand in place of an ADVANCE event. 2500 of 10000 is 25%, reached 2.5 s after the start
  // at 5; the 7.5 s that remain are shown as 8 s.
  b.done = 2500;
  std::vector<std::string> lines = BoardTable::Lines({b}, 80, 7.5, 0);
  EXPECT_NE(lines[1].find("wait"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("25%"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("8 s"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("KiB/s"), std::string::npos) << lines[1];
}

TEST(BoardTable, TheEndLineSaysTheResult) {
  Board b;
  b.port = "/dev/ttyUSB1";
  b.part = "AM29LV800BB";
  b.phase = "erase";
  // Each ending gets its own copy, so one result cannot colour the next.
  BoardTable::Board failed = b, ok = b, stopped = b;
  BoardTable::End(&failed, Result::FAILED, "8", "step 8 failed: a sector did not erase");
  EXPECT_EQ(BoardTable::PhaseLine(failed), "/dev/ttyUSB1: failed: step 8 failed: a sector did not erase");
  BoardTable::Board unexplained = b;
  BoardTable::End(&unexplained, Result::FAILED, "worker", "");
  // With no sentence to print, the line falls back on the step's name; with one, as above, the
  // sentence stands alone.
  EXPECT_EQ(BoardTable::PhaseLine(unexplained), "/dev/ttyUSB1: failed at step worker");
  BoardTable::End(&ok, Result::SUCCEEDED, "", "");
  EXPECT_EQ(BoardTable::PhaseLine(ok), "/dev/ttyUSB1: ok (AM29LV800BB)");
  BoardTable::End(&stopped, Result::STOPPED, "", "");
  // A stopped board is described by the phase it was in, so End must leave that phase readable.
  EXPECT_EQ(BoardTable::PhaseLine(stopped), "/dev/ttyUSB1: stopped during erase");
}

}  // namespace
