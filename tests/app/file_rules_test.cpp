// How the program treats the files and numbers it is given, against the
// emulated chip: the read's output file written whole or refused before the
// chip is touched, the trace file under the same rules, paths taken whole
// (or refused with their length), range numbers decimal or 0x hex only,
// and what follows a firmware file's terminator.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"

namespace {

const char PART[] = "AM29LV800BB";  // 1 MiB, 16-bit bus, boot sectors at the bottom

// Flash content that differs at every offset of interest.
Bytes Content() {
  Bytes b(1 << 20);
  // The factor 7 is odd, so the 256 bytes of a block all differ; the shifted term moves each block
  // on by one. Offset 0 holds 0, offset 1 holds 7, and offset 256 holds 1 where the product alone
  // would give 0 again. The pattern repeats only after 64 KiB, so a read from a slightly wrong
  // offset shows.
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7 + (i >> 8));
  return b;
}

mode_t ModeOf(const std::string& path) {
  struct stat st = {};
  // lstat reports a link as itself instead of what it points to. If the file is missing, the
  // zeroed struct yields mode 0, which fails the callers' type and permission checks.
  lstat(path.c_str(), &st);
  return st.st_mode;
}

// A GPS control command that only logs its argument: the log shows whether
// the program went as far as entering the update mode.
std::string LoggingControl(const Board& board) {
  std::string control = board.Path("gps-control");
  // The script appends to gps.log, so the log comes into being only when the program runs the
  // command. The quotes keep a folder name with spaces in one piece.
  WriteFile(control, "#!/bin/sh\necho \"$1\" >> '" + board.Path("gps.log") + "'\n");
  chmod(control.c_str(), 0755);
  return control;
}

// ---- the read's output file --------------------------------------------------

struct OutputCase {
  const char* what;
  // Prepares the file system for the case and returns the path passed to the read; check later
  // receives that same path.
  std::function<std::string(const Board&)> setup;  // gives FILE
  const char* refusal;                             // "" for a read that writes FILE
  std::function<void(const Board&, const std::string& file)> check;
};

TEST(ReadOutput, WrittenWholeOrRefusedBeforeTheChipIsTouched) {
  // The program inherits this mask. Without it the 0644 expected of a new file would depend on the
  // shell that started the tests: a mask of 077 would leave 0600.
  umask(022);
  Bytes flash = Content();
  const std::string first16(flash.begin(), flash.begin() + 16);
  // Reads the victim under its own name, so a write that went through a link to it would show
  // here.
  auto victimKept = [](const Board& b, const std::string&) { EXPECT_EQ(ReadFile(b.Path("victim")), "victim"); };
  const OutputCase cases[] = {
      {"a new file", [](const Board& b) { return b.Path("out.bin"); }, "",
       [](const Board&, const std::string& file) { EXPECT_EQ(ModeOf(file) & 07777, 0644u); }},
      {"an existing private file keeps its permissions",
       [](const Board& b) {
         WriteFile(b.Path("out.bin"), "old");
         // The mode differs from the 0644 a new file gets, so replacing the old file without
         // carrying its permissions over would be noticed.
         chmod(b.Path("out.bin").c_str(), 0600);
         return b.Path("out.bin");
       },
       "", [](const Board&, const std::string& file) { EXPECT_EQ(ModeOf(file) & 07777, 0600u); }},
      {"a link planted at FILE.part",
       [](const Board& b) {
         WriteFile(b.Path("victim"), "victim");
         // Here the link sits beside FILE, not at it, so the read must succeed. Following the link
         // while writing would overwrite the victim.
         symlink(b.Path("victim").c_str(), b.Path("out.bin.part").c_str());
         return b.Path("out.bin");
       },
       "", victimKept},
      {"a symbolic link",
       [](const Board& b) {
         WriteFile(b.Path("victim"), "victim");
         symlink(b.Path("victim").c_str(), b.Path("out.bin").c_str());
         return b.Path("out.bin");
       },
       "is a symbolic link", victimKept},
      {"a device", [](const Board&) { return std::string("/dev/null"); }, "is a device",
       [](const Board&, const std::string& file) { EXPECT_TRUE(S_ISCHR(ModeOf(file))); }},
      {"a FIFO",
       [](const Board& b) {
         // Nothing reads this FIFO, so a plain open for writing would block. The type has to be
         // found out before such an open.
         mkfifo(b.Path("fifo").c_str(), 0644);
         return b.Path("fifo");
       },
       "is a FIFO", [](const Board&, const std::string& file) { EXPECT_TRUE(S_ISFIFO(ModeOf(file))); }},
      {"a directory", [](const Board& b) { return b.hh.root; }, "is a directory",
       [](const Board&, const std::string& file) { EXPECT_TRUE(S_ISDIR(ModeOf(file))); }},
      {"a file with a second name",
       [](const Board& b) {
         WriteFile(b.Path("victim"), "victim");
         // A hard link looks like a regular file by its mode; only the link count of 2 gives it
         // away, and the message quotes that count.
         link(b.Path("victim").c_str(), b.Path("out.bin").c_str());
         return b.Path("out.bin");
       },
       "has 2 names", victimKept},
      {"a folder that does not exist", [](const Board& b) { return b.Path("missing/out.bin"); }, "cannot be created",
       [](const Board&, const std::string&) {}},
  };
  for (const OutputCase& c : cases) {
    // Each case needs a board of its own: a gps.log or victim left by an earlier case would upset
    // the checks below.
    Board board(PART, 16, flash);
    std::string file = c.setup(board);
    RunResult r = board.Run({"--gps-control", LoggingControl(board), "read", file, "--length", "16"});
    if (*c.refusal) {
      EXPECT_EQ(r.status, 1) << c.what << "\n" << r.errors;
      EXPECT_NE(r.errors.find("the output file " + file + " " + c.refusal), std::string::npos) << c.what << "\n"
                                                                                               << r.errors;
      // With no log the control command was never run, so the refusal came before the update mode.
      EXPECT_FALSE(Handheld::Exists(board.Path("gps.log"))) << c.what << ": the update mode was entered";
    } else {
      EXPECT_EQ(r.status, 0) << c.what << "\n" << r.errors;
      EXPECT_EQ(ReadFile(file), first16) << c.what;
    }
    // Runs after refusals as well as successful reads, since a refused file must also be left as
    // it was.
    c.check(board, file);
  }
}

TEST(TraceFile, WrittenInPlaceOnlyIntoARegularFile) {
  struct TraceCase {
    const char* what;
    std::function<std::string(const Board&)> setup;
    const char* refusal;
  };
  const TraceCase cases[] = {
      {"an existing private file",
       [](const Board& b) {
         WriteFile(b.Path("trace.txt"), "older trace");
         chmod(b.Path("trace.txt").c_str(), 0600);
         return b.Path("trace.txt");
       },
       ""},
      {"a symbolic link",
       [](const Board& b) {
         WriteFile(b.Path("victim"), "victim");
         symlink(b.Path("victim").c_str(), b.Path("trace.txt").c_str());
         return b.Path("trace.txt");
       },
       "is a symbolic link"},
      {"a FIFO no one reads",
       [](const Board& b) {
         mkfifo(b.Path("fifo").c_str(), 0644);
         return b.Path("fifo");
       },
       "is a FIFO"},
  };
  for (const TraceCase& c : cases) {
    Board board(PART, 16, Content());
    std::string trace = c.setup(board);
    RunResult r = board.Run({"--trace", trace, "info"});
    if (*c.refusal) {
      EXPECT_EQ(r.status, 1) << c.what << "\n" << r.errors;
      EXPECT_NE(r.errors.find("cannot write the trace file " + trace + ": " + c.refusal), std::string::npos)
          << c.what << "\n"
          << r.errors;
      // Only the symbolic link case creates a victim, so its presence selects this check.
      if (Handheld::Exists(board.Path("victim"))) {
        EXPECT_EQ(ReadFile(board.Path("victim")), "victim") << c.what;
      }
      // The remaining checks are for a trace that was written. Reading the FIFO here would wait
      // for a writer that never comes.
      continue;
    }
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.errors;
    EXPECT_EQ(ModeOf(trace) & 07777, 0600u) << c.what;
    // Finding the command's name shows that the exchange with the chip was recorded in the
    // existing file.
    EXPECT_NE(ReadFile(trace).find("CMD_IDENTIFY"), std::string::npos) << c.what;
  }
}

// ---- paths and numbers --------------------------------------------------------

// A path longer than the handheld's 259 characters is taken whole: its
// first 259 characters name another file, which must not be the one used.
TEST(Paths, AreNeverShortened) {
  Bytes flash = Content();
  Bytes image(flash.begin(), flash.begin() + 4096);
  Board board(PART, 16, flash);
  std::string prefix = board.hh.root + "/";
  // Pads the path to exactly 259 characters. The root must be shorter than that, because the
  // unsigned subtraction would wrap around.
  prefix += std::string(259 - prefix.size(), 'f');
  // A program that cut the path at 259 would find this file, and verify would succeed against the
  // first 4096 bytes of flash. The failure expected below therefore proves that the whole path was
  // used. The suffix adds 15 characters, giving 274.
  WriteFile(prefix, SRecords(image));  // matches the flash
  std::string longPath = prefix + "-not-this-one.s";
  ASSERT_EQ(longPath.size(), 274u);

  RunResult verify = board.Run({"--firmware", longPath, "verify"});
  EXPECT_EQ(verify.status, 1) << verify.errors;
  EXPECT_NE(verify.errors.find(longPath), std::string::npos) << verify.errors;
  EXPECT_NE(verify.errors.find("the file cannot be opened"), std::string::npos) << verify.errors;

  // The same missing file does not make info fail, unlike verify.
  RunResult info = board.Run({"--firmware", longPath, "info"});
  EXPECT_EQ(info.status, 0) << info.errors;
  EXPECT_NE(info.output.find("the whole flash"), std::string::npos) << info.output;

  // One the system cannot take is refused with its length, before anything.
  std::string tooLong = board.hh.root + "/" + std::string(5000, 'x');
  // The length rule is tried on an option's value, on a job's input file and on a job's output
  // file. Status 2 marks a usage error, where the file that could not be opened above gave 1.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--firmware", tooLong, "verify"}, {"verify", tooLong}, {"read", tooLong}}) {
    RunResult r = board.Run(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.errors.find("is " + std::to_string(tooLong.size()) + " bytes long"), std::string::npos)
        << args[0] << "\n"
        << r.errors;
  }
}

TEST(Numbers, AreDecimalOrHexNeverOctal) {
  Bytes flash = Content();
  Board board(PART, 16, flash);
  struct NumberCase {
    const char* offset;
    bool taken;
    // Unused when taken is false; those rows just hold 0.
    uint32_t value;  // where the read starts
  };
  // "010" must mean 10, not octal 8, and "08" must not be refused as a bad octal digit. 4294967296
  // and 0x100000000 are both 2^32, one more than 32 bits can hold. Signs, blanks and a capital X
  // are refused too.
  const NumberCase cases[] = {
      {"010", true, 10},  {"08", true, 8},          {"0x10", true, 16},        {"4096", true, 4096}, {"0x0", true, 0},
      {"0", true, 0},     {"0x", false, 0},         {"0X10", false, 0},        {"+5", false, 0},     {" 5", false, 0},
      {"-1", false, 0},   {"1e3", false, 0},        {"0b101", false, 0},       {"5 ", false, 0},     {"0x-1", false, 0},
      {"0x 1", false, 0}, {"4294967296", false, 0}, {"0x100000000", false, 0},
  };
  for (const NumberCase& c : cases) {
    std::string file = board.Path("part.bin");
    // Clears the previous result, so that a run which wrote nothing cannot pass on old bytes.
    // "0x0" and "0" follow each other and expect the same four bytes. On the first pass there may
    // be nothing to remove, and the result is ignored.
    std::remove(file.c_str());
    RunResult r = board.Run({"read", file, "--offset", c.offset, "--length", "4"});
    if (!c.taken) {
      EXPECT_EQ(r.status, 2) << c.offset << "\n" << r.errors;
      EXPECT_NE(r.errors.find(std::string("not a byte offset: '") + c.offset + "'"), std::string::npos) << r.errors;
      continue;
    }
    EXPECT_EQ(r.status, 0) << c.offset << "\n" << r.errors;
    // For "010" the four bytes start at offset 10 and are 70, 77, 84 and 91; an octal reading
    // would start at offset 8 with 56.
    EXPECT_EQ(ReadFile(file), std::string(flash.begin() + c.value, flash.begin() + c.value + 4)) << c.offset;
  }
}

}  // namespace
