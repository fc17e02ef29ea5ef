// The option table, its parser and the help text.
#include "app/options.h"

#include <cstdio>
#include <cstring>

#include "app/update_sequence.h"
#include "platform/platform.h"

namespace {

using CommandLine::Options;
using CommandLine::UsageError;

// Counts the arguments that are not options, those behind "--" included. The ninth is refused by
// ParseOptions.
const size_t OPERAND_CAPACITY = 8;

// One option. Adding one: a field in Options and a row here.
struct OptionRow {
  // FindLong compares the whole name, so a shortened form is an unknown option.
  const char* name;   // the long name, without "--"
  // Must differ between the rows that have one, since FindShort returns the first match.
  char letter;        // the short name; 0 for none
  // Decides how the option is parsed. When it is set, text must point to a field; when it is null,
  // flag must, and Apply follows the pointer without a check. PrintBashCompletion matches the word
  // as well: "FILE" brings file name completion, and a word missing from its KINDS brings none.
  const char* value;  // the value's name in --help; nullptr for a switch
  // A printf format whose one argument is the default device's name: it may hold one %s, and a
  // percent sign is written %%, as in the speed row.
  const char* help;
  // The optional keeps "not given" apart from a value. The value is stored as text, so a number
  // such as that of --offset is not checked at this point.
  std::optional<std::string> Options::*text;  // where a value goes
  bool Options::*flag;                        // where a switch goes
};

// name, letter, value, help, where it goes
const OptionRow OPTIONS[] = {
    {"port", 0, "DEVICE",
     "serial device of the GPS chip (default: GPS_FW_UPDATE_PORT, else %s); several, or a pattern, for many "
     "boards at once",
     &Options::port, nullptr},
    {"root", 0, "DIR", "folder standing for the handheld's root folder (default: the current folder)", &Options::root,
     nullptr},
    {"firmware", 0, "FILE", "program FILE instead of ROOT/Windows/Tarnwickflow.s; it is never deleted",
     &Options::firmware, nullptr},
    {"gps-control", 0, "CMD",
     "run CMD 1 to enter and CMD 0 to leave the GPS update mode; its words are split as a shell would, "
     "nothing is expanded and no shell runs it; a run that has not ended after 5 s is stopped and counts as "
     "failed (default: do nothing). Only with it does the program wait: "
     "0.5 s after each switch (the chip restarts in the new mode), 2 s after opening the port (its boot ROM "
     "comes up) and, after switching back at the end of an update, the settle time",
     &Options::gpsControl, nullptr},
    {"settle", 0, "SECONDS",
     "after switching the chip back at the end of an update, wait SECONDS (0 allowed, default 10) for it to "
     "start its new firmware before the program ends",
     &Options::settle, nullptr},
    {"speed", 0, "BAUD",
     "line speed from the agent upload on (default: GPS_FW_UPDATE_SPEED, else 115200); the chip's UART must "
     "come within 2 %% of it",
     &Options::speed, nullptr},
    {"no-compress", 0, nullptr,
     "program the image as it is, in plain requests, leaving out chunks that are all 0xFF (by default it "
     "goes through the agent's decoder, compressed, or as stored blocks when it does not compress)",
     nullptr, &Options::noCompress},
    {"full", 0, nullptr,
     "update with the fixed sequence of the handheld program (blank check, erase of every sector below 0x80000, "
     "programming the whole image); by default only the sectors that differ from what it leaves are erased and "
     "programmed",
     nullptr, &Options::full},
    {"yes", 'y', nullptr, "start without the prompt (needed when standard input is not a terminal)", nullptr,
     &Options::yes},
    {"dry-run", 0, nullptr,
     "update and write: connect, compare, print the plan (sectors to erase and program, bytes on the line, the "
     "time it would take) and end the connection; nothing is erased or programmed",
     nullptr, &Options::dryRun},
    {"ignore-after-terminator", 0, nullptr,
     "take a firmware file with data records after its S7 terminator, using only the records before it", nullptr,
     &Options::ignoreAfterTerminator},
    {"probe", 0, nullptr,
     "with ports: ask each port no one holds for its chip's id (the boot ROM at 38400 baud), then end the "
     "connection",
     nullptr, &Options::probe},
    {"offset", 0, "N",
     "start of the range of read and erase, and where write puts a raw file, in bytes: decimal (a leading 0 is "
     "no octal) or hex after 0x",
     &Options::offset, nullptr},
    {"length", 0, "N", "length of that range", &Options::length, nullptr},
    {"base", 0, "ADDR",
     "subtracted from the addresses of a write or verify file (for files linked at the chip's flash window, "
     "e.g. 0x40000000)",
     &Options::base, nullptr},
    {"json", 0, nullptr,
     "end with one JSON object on standard output (job, port, result, failing step, detail, chip, part, sizes, "
     "CRC, seconds per phase); all other text goes to standard error",
     nullptr, &Options::json},
    {"quiet", 'q', nullptr, "show failures only", nullptr, &Options::quiet},
    {"verbose", 'v', nullptr,
     "say where the port and the speed came from, and show every frame on the line, decoded as the emulator's "
     "trace shows it",
     nullptr, &Options::verbose},
    {"trace", 0, "FILE", "write the decoded frames to FILE instead", &Options::trace, nullptr},
    {"progress-fd", 0, "N",
     "also write the progress as JSON lines to the open file descriptor N, for a program that runs this one "
     "(as the many-ports form runs one per port)",
     &Options::progressFd, nullptr},
    {"help", 'h', nullptr, "show this help and exit", nullptr, &Options::help},
    {"version", 'V', nullptr, "show the version and exit", nullptr, &Options::version},
    {"bash-completion", 0, nullptr, "print the bash completion script of this program and exit", nullptr,
     &Options::bashCompletion},
};

// Goes out through fputs, so a percent sign stands for itself here, unlike in the option rows. The
// text ends with the heading under which PrintHelp lists those rows. The job names are written by
// hand, so a new job needs its own lines here.
const char HELP_INTRO[] =
    "Usage: gps-fw-update [OPTION]... [JOB]\n"
    "       gps-fw-update --port DEVICE --port DEVICE... [OPTION]... [JOB]\n"
    "Rewrites the flash of the handheld's GPS receiver chip with the firmware\n"
    "file ROOT/Windows/Tarnwickflow.s, over the chip's serial line, or does\n"
    "another job on that flash.\n"
    "Options take their value as --opt VALUE or --opt=VALUE.\n\n"
    "Jobs:\n"
    "  update              program the firmware file (the default): only the\n"
    "                      sectors that differ from what the full update leaves\n"
    "                      are erased and programmed (--full: the fixed sequence)\n"
    "  info                show the chip, the agent, the flash part and its\n"
    "                      sectors, and whether the image's range is blank\n"
    "  read FILE           read the flash into FILE: S3 records when FILE ends\n"
    "                      in .s, .s3 or .srec, Intel HEX for .hex, .ihex or\n"
    "                      .ihx, raw bytes otherwise (--offset, --length:\n"
    "                      default the whole flash)\n"
    "  verify [FILE]       compare the flash, sector by sector by CRC-32, with\n"
    "                      FILE at its addresses (default: the firmware file\n"
    "                      from offset 0) and name the first difference\n"
    "  write FILE          program FILE at its addresses (raw: at --offset,\n"
    "                      default 0); only the sectors it touches that differ\n"
    "                      are rewritten, their other bytes kept; asks first\n"
    "  erase               erase the sectors the update would erase, or those\n"
    "                      that --offset and --length touch; asks first\n"
    "  ports               list the serial ports (driver, USB ids, serial number,\n"
    "                      stable names, who holds each); sends nothing unless\n"
    "                      --probe\n"
    "  parts               list the flash parts the agent knows (name, maker,\n"
    "                      ids, size, sectors, command set); sends nothing\n\n"
    "Options:\n";

// The 72 MiB follow from S3 records of one data byte: 2 characters of type, 2 of count, 8 of
// address, 2 of data and 2 of checksum, with CR and LF 18 bytes, times 4 MiB. The exit statuses
// above 128 are 128 plus the signal's number: SIGHUP 1, SIGINT 2, SIGPIPE 13, SIGTERM 15.
const char HELP_DETAILS[] =
    "\nThe firmware file: Motorola S-record text of S3 data records and one S7\n"
    "terminator (S0 headers and S5/S6 counts are allowed); every record's\n"
    "checksum is checked. The data bytes are programmed in file order from\n"
    "flash offset 0; the records' addresses are not used. The file ends at\n"
    "its terminator: text after it is warned of, and a data record after it\n"
    "(two files joined) refused unless --ignore-after-terminator is given.\n"
    "A FIFO, a device or a directory is refused, and so is a file larger than\n"
    "72 MiB (the largest image any known flash holds, 4 MiB, as one-byte\n"
    "records). It is read and checked before the chip is touched. After a\n"
    "success the firmware file under ROOT is deleted only while it is the file\n"
    "that was read, unchanged. To make one from a binary image:\n"
    "  srec_cat image.bin -binary -o firmware.s -motorola -address-length=4 \\\n"
    "      -execution-start-address=0\n"
    "\nThe erase limit: over old content, the sectors that start below 0x80000\n"
    "are erased; the flash above is kept. With --full an image that reaches\n"
    "past the erased sectors needs the flash there blank already, else it is\n"
    "refused before anything is erased. An image larger than the flash is\n"
    "refused right after the flash is identified.\n"
    "\nThe update without --full works out what the full update leaves (the\n"
    "image from offset 0, 0xFF up to the erase limit, the old content beyond),\n"
    "compares it with the flash sector by sector by CRC-32 and erases and\n"
    "programs only the sectors that differ; the CRC-16 over the image and the\n"
    "CRC-32 of every sector it touched decide. The flash afterwards is what\n"
    "the full update leaves, also when an earlier run was cut off. Past the\n"
    "erase limit it only programs over what is there: a cut-off run of the\n"
    "same image is finished; other data there is refused, naming the erase\n"
    "that clears it. The summary says how many sectors were compared, erased\n"
    "and programmed.\n"
    "\nFiles of write and verify FILE, told by their content: raw binary (at\n"
    "--offset), Intel HEX (record types 00 to 05), Motorola S-records (S1, S2\n"
    "and S3 data, S0, S5/S6, S7/S8/S9) and 32-bit ELF (the loadable segments'\n"
    "file bytes at their physical addresses). --base ADDR is subtracted from\n"
    "the addresses (for files linked at the chip's flash window). Every record\n"
    "is checked; bad checksums, overlapping data, addresses below the base and\n"
    "data past the flash are refused with the line (or program header) named,\n"
    "before the flash is touched. Gaps are kept as the flash holds them.\n"
    "\nThe lock: one program per serial device, shared with terminal programs:\n"
    "the file LCK..<device> in /run/lock (or GPS_FW_UPDATE_LOCK_DIR), <device>\n"
    "the device's resolved path after /dev/ with '/' as '_', holding the\n"
    "holder's process id. A lock whose process has ended is taken over; a live\n"
    "one is named (user and process) and never written into. Updates on\n"
    "different ports run side by side.\n"
    "\nFiles written: read's FILE replaces the old one whole through a new file\n"
    "beside it (its permissions kept) and --trace FILE is written in place;\n"
    "a symbolic link, a device, a FIFO, a directory or a file with more than\n"
    "one name is refused before the chip is touched.\n"
    "\nMany boards: give --port several times, or a pattern such as\n"
    "'/dev/ttyUSB*' (quoted: the program expands it, sorted, numbers by value),\n"
    "and the job runs on every port at once, one process per port. One prompt\n"
    "names every port. On a terminal a table shows each board's port, part,\n"
    "phase, percent, rate, time left and result, redrawn in place; elsewhere a\n"
    "line per board per phase change; then a summary naming each failed port\n"
    "with its step and sentence. {port} in any argument stands for each port's\n"
    "last path part: read 'dump-{port}.bin' and --trace 'trace-{port}.txt' need\n"
    "it. --json writes one line per board (the one-port object) and then\n"
    "{\"summary\": ...}. The root folder's firmware file is deleted only when\n"
    "every board succeeded. A board that fails, crashes or hangs fails alone;\n"
    "Ctrl-C and SIGTERM reach every board, each ending as one port does. The\n"
    "exit status is 0 only when every board succeeded.\n"
    "\nEndings: however a job ends - done, failed, or stopped by Ctrl-C\n"
    "(SIGINT), SIGTERM, SIGHUP (the terminal closed) or a closed output\n"
    "(SIGPIPE, or a line that cannot be written, taken as SIGTERM) - it stops\n"
    "at the next exchange, sends the chip back to its boot ROM, restores the\n"
    "port, runs the GPS control command with 0 and says what the flash holds.\n"
    "A second signal changes nothing: the connection is still ended.\n"
    "\nExit status:\n"
    "  0    the job is done (the update: the flash holds the new firmware)\n"
    "  1    a step failed (its letter, a detail line and a plain sentence say\n"
    "       which, whether the flash was touched and what to try)\n"
    "  2    usage error\n"
    "  3    the serial device is locked by another job or another program\n"
    "  4    cancelled at the prompt (n, or end of input); nothing was changed\n"
    "  5    verify found the flash different from the image\n"
    "  129  interrupted by SIGHUP\n"
    "  130  interrupted by SIGINT (also at a prompt)\n"
    "  141  interrupted by SIGPIPE\n"
    "  143  interrupted by SIGTERM, or a failed write to the output\n"
    "With --json every ending, usage errors and a held port included, prints\n"
    "exactly one JSON object on standard output (see the README for its keys).\n";

// A usage error about the option as the user wrote it.
UsageError OptionError(const char* format, const std::string& written) {
  // format must hold exactly one %s, which takes written. snprintf limits the message to 199
  // characters, however long the argument was.
  char text[200];
  std::snprintf(text, sizeof text, format, written.c_str());
  return {text};
}

// Prints text from column indent, wrapped before column 79; the first
// line continues the current one at column at.
void PrintWrapped(const std::string& text, size_t at, size_t indent) {
  const size_t WIDTH = 79;
  for (const char* p = text.c_str(); *p;) {
    // From column 26 there is room for 53 characters, up to column 78. When the line is already at
    // the width or past it, the room is 1, since the unsigned subtraction would wrap.
    size_t room = WIDTH > at ? WIDTH - at : 1;
    size_t n = std::strlen(p);
    if (n > room) {
      // Looks back from the limit for a space. A word that ends exactly at the limit stays on the
      // line, because p[room] is then the space behind it.
      n = room;
      while (n > 0 && p[n] != ' ') --n;
      // No space in reach means that the next word is longer than the room. It is printed whole,
      // past the edge. With n left at 0 the loop would not move on.
      if (n == 0) n = std::strcspn(p, " ");
    }
    std::printf("%.*s\n", int(n), p);
    p += n;
    while (*p == ' ') ++p;
    // The spaces at the break have been skipped, so the new line starts with a word. The indent is
    // written only when text remains, which keeps blanks from trailing after the last line.
    if (*p) std::printf("%*s", int(indent), "");
    at = indent;
  }
}

const OptionRow* FindLong(const std::string& name) {
  for (const OptionRow& row : OPTIONS) {
    if (name == row.name) return &row;
  }
  // The parsers turn this null into an "unknown option" error; ArgumentsWithoutPorts takes it as
  // an option without a value.
  return nullptr;
}

const OptionRow* FindShort(char letter) {
  for (const OptionRow& row : OPTIONS) {
    // Rows without a short name hold 0, so letter must not be 0. The callers pass characters from
    // inside an argument, before its terminator.
    if (row.letter == letter) return &row;
  }
  return nullptr;
}

// Stores value (nullptr for a switch) where row says.
std::optional<UsageError> Apply(const OptionRow& row, const char* value, const std::string& written, Options* o) {
  // A switch does not look at value, and this branch cannot fail. Giving a switch twice sets the
  // same true again.
  if (!row.value) {
    o->*row.flag = true;
    return std::nullopt;
  }
  // Null means that nothing followed the option, and it has to be tested before the next line
  // reads through the pointer. An empty value, as in --port=, is an error of its own, so a text
  // stored below has at least one character.
  if (!value) return OptionError("option '%s' needs a value", written);
  if (*value == '\0') return OptionError("option '%s' has an empty value", written);
  o->*row.text = value;
  // Comparing the member pointers singles out the port row. A repeated option keeps its last
  // value, but ports collects them in order: --port a --port b leaves port at "b" and ports at
  // "a", "b".
  if (row.text == &Options::port) o->ports.push_back(value);
  return std::nullopt;
}

// --name, --name=value or --name value. *i moves past a value taken from
// the next argument.
std::optional<UsageError> ParseLong(int argc, char** argv, int* i, Options* o) {
  std::string arg = argv[*i];
  // Only the first '=' splits the argument, so --trace=a=b has the value "a=b". Without one, find
  // gives npos and substr keeps the whole argument. written is therefore the option without its
  // value, which is what the error messages show.
  size_t equals = arg.find('=');
  std::string written = arg.substr(0, equals);
  const OptionRow* row = FindLong(written.substr(2));
  if (!row) return OptionError("unknown option '%s'", written);
  if (!row->value && equals != std::string::npos) {
    return UsageError{"option '" + written + "' takes no value, as in '" + arg.substr(0, 100) + "'"};
  }
  // For --port= this is an empty string and not null, so the next argument is left alone and Apply
  // reports the empty value.
  const char* value = equals != std::string::npos ? argv[*i] + equals + 1 : nullptr;
  // The next argument is taken whatever it looks like: --trace --json makes "--json" the file
  // name. At the end of argv value stays null, which Apply refuses.
  if (row->value && !value && *i + 1 < argc) value = argv[++*i];
  return Apply(*row, value, written, o);
}

// -abc, -pVALUE or -p VALUE.
std::optional<UsageError> ParseShort(int argc, char** argv, int* i, Options* o) {
  const char* arg = argv[*i];
  // Switches can share one dash: -qy sets quiet and then yes. When a letter is unknown, those
  // before it have already been stored in *o.
  for (const char* p = arg + 1; *p; ++p) {
    std::string written = {'-', *p};
    const OptionRow* row = FindShort(*p);
    if (!row) return OptionError("unknown option '%s'", written);
    if (!row->value) {
      Apply(*row, nullptr, written, o);
      continue;
    }
    // What follows the letter in this argument is the value; when nothing follows, it is the next
    // argument, and *i moves onto it. With neither, the null goes to Apply. The argument is used
    // up in each case, hence the return from inside the loop.
    const char* value = p[1] ? p + 1 : *i + 1 < argc ? argv[++*i] : nullptr;
    return Apply(*row, value, written, o);
  }
  return std::nullopt;
}

}  // namespace

// Options and operands may be mixed in any order. Parsing stops at the first error, and *o then
// holds what came before it, so the caller must look at the result before using *o.
std::optional<UsageError> CommandLine::ParseOptions(int argc, char** argv, Options* o) {
  bool operandsOnly = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    std::optional<UsageError> error;
    // The first "--" is dropped and what follows is taken as operands, so a file named -x can be
    // given. A second "--" is an operand itself.
    if (!operandsOnly && std::strcmp(arg, "--") == 0) {
      operandsOnly = true;
    } else if (operandsOnly || arg[0] != '-' || arg[1] == '\0') {
      // A lone "-" and an empty argument arrive here too. The size is tested before the push, so
      // the list never grows past the capacity.
      if (o->operands.size() == OPERAND_CAPACITY) return OptionError("too many arguments, from '%s'", arg);
      o->operands.push_back(arg);
    } else {
      // Both parsers get the address of i because they may take the next argument as a value. The
      // loop's own ++i then steps past that value.
      error = arg[1] == '-' ? ParseLong(argc, argv, &i, o) : ParseShort(argc, argv, &i, o);
    }
    if (error) return error;
  }
  return std::nullopt;
}

// Walks the arguments by the rules of ParseOptions but copies them instead of storing values:
// --port a -q --port=b read x.bin becomes -q read x.bin. The program's name is left out. Nothing
// is reported as an error, and an unknown option is copied as it stands.
std::vector<std::string> CommandLine::ArgumentsWithoutPorts(int argc, char** argv) {
  std::vector<std::string> kept;
  bool operandsOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (operandsOnly || arg.size() < 2 || arg[0] != '-') {
      kept.push_back(arg);
      continue;
    }
    // The "--" is copied further down, so the result parses the same way again. An operand behind
    // it that reads "--port" is kept by the test above.
    operandsOnly = arg == "--";
    if (arg == "--port") {
      // Together with the loop's ++i this skips the option and its value.
      ++i;
      continue;
    }
    if (arg.rfind("--port=", 0) == 0) continue;
    kept.push_back(arg);
    // An option that takes its value from the next argument keeps it.
    bool takesNext = false;
    if (arg[1] == '-') {
      // With an '=' the value is inside the argument and nothing more has to be fetched, so the
      // name is looked up only without one.
      const OptionRow* row = arg.find('=') == std::string::npos ? FindLong(arg.substr(2)) : nullptr;
      takesNext = row && row->value;
    } else {
      for (size_t p = 1; p < arg.size(); ++p) {
        const OptionRow* row = FindShort(arg[p]);
        if (!row || !row->value) continue;
        // As in ParseShort, the first letter that takes a value ends the run. If it is the last
        // character, the value is the next argument; otherwise it is the rest of this one.
        takesNext = p + 1 == arg.size();
        break;
      }
    }
    // The value is copied unexamined. In --trace --port the second word is a file name; read as an
    // option, it would be dropped along with the argument after it.
    if (takesNext && i + 1 < argc) kept.push_back(argv[++i]);
  }
  return kept;
}

void CommandLine::PrintHelp() {
  const size_t HELP_COLUMN = 26;
  std::fputs(HELP_INTRO, stdout);
  for (const OptionRow& row : OPTIONS) {
    // Both forms put the dashes of the long name at column 6, so the names line up whether or not
    // there is a letter.
    std::string head =
        row.letter ? std::string("  -") + row.letter + ", --" + row.name : std::string("      --") + row.name;
    if (row.value) head += std::string(" ") + row.value;
    std::printf("%-*s", int(HELP_COLUMN), head.c_str());
    // At least two spaces have to part the option from its help. "      --port DEVICE" has 19
    // characters and is padded to 26; "      --ignore-after-terminator" has 31, so its help starts
    // on the next line.
    if (head.size() >= HELP_COLUMN - 1) std::printf("\n%*s", int(HELP_COLUMN), "");
    // A help text may name the platform's default device with %s.
    char help[256];
    std::snprintf(help, sizeof help, row.help, Platform::SerialPortName(UpdateSequence::PORT_NAME));
    PrintWrapped(help, HELP_COLUMN, HELP_COLUMN);
  }
  std::puts("\nThe steps, by the letter a failure message shows:");
  uint32_t count = 0;
  const UpdateSequence::StepEntry* steps = UpdateSequence::Steps(&count);
  // Steps that share a letter are listed once, their actions joined.
  for (uint32_t i = 0; i < count;) {
    std::string actions = steps[i].action;
    char letter = steps[i].letter;
    // This loop moves the outer i, whose for has no step of its own; the first ++i makes sure that
    // it advances. Only neighbours are joined, so a letter that came back later in the table would
    // get a second line.
    for (++i; i < count && steps[i].letter == letter; ++i) actions += std::string("; ") + steps[i].action;
    std::printf("  %c  ", letter);
    // Two spaces, the letter and two spaces fill five columns, where the text starts and its
    // further lines are indented to.
    PrintWrapped(actions, 5, 5);
  }
  std::fputs(HELP_DETAILS, stdout);
}

namespace {

// The words joined by spaces, each with prefix.
std::string Joined(const std::vector<std::string>& words, const char* prefix = "") {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + std::string(prefix) + w;
  return text;
}

// The options whose value is named value, as "--a|--b"; "" when none.
std::string TakingValue(const char* value) {
  std::vector<std::string> names;
  for (const OptionRow& row : OPTIONS) {
    // For "FILE" the present table gives "--firmware|--trace", ready to be a pattern in a bash
    // case.
    if (row.value && std::strcmp(row.value, value) == 0) names.push_back(std::string("--") + row.name);
  }
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : "|") + n;
  return text;
}

}  // namespace

// Prints a script built from the option table and the two lists. jobs must not be empty, because
// it becomes a case pattern and bash refuses an empty one. fileJobs names the jobs after which a
// file name is completed.
void CommandLine::PrintBashCompletion(const std::vector<std::string>& jobs, const std::vector<std::string>& fileJobs) {
  struct ValueKind {
    const char* value;
    const char* completion;
  };
  // Pairs a value word of the option table with the bash code that fills COMPREPLY. compgen is
  // built into bash; _filedir, like _init_completion below, belongs to the bash-completion
  // package. For DEVICE an empty word is completed from /dev/tty.
  const ValueKind KINDS[] = {
      {"DEVICE", "COMPREPLY=($(compgen -f -- \"${cur:-/dev/tty}\"))"},
      {"DIR", "_filedir -d"},
      {"FILE", "_filedir"},
      {"CMD", "COMPREPLY=($(compgen -c -- \"$cur\"))"},
      {"BAUD", "COMPREPLY=($(compgen -W '57600 115200 230400 460800' -- \"$cur\"))"},
  };
  std::vector<std::string> words, otherValues;
  for (const OptionRow& row : OPTIONS) {
    words.push_back(std::string("--") + row.name);
    if (row.letter) words.push_back(std::string("-") + row.letter);
    bool known = false;
    for (const ValueKind& k : KINDS) known = known || (row.value && std::strcmp(row.value, k.value) == 0);
    // Keeps the options that take a value of no known kind: with the present table --settle,
    // --offset, --length, --base and --progress-fd.
    if (row.value && !known) otherValues.push_back(std::string("--") + row.name);
  }
  std::printf("# bash completion for gps-fw-update, printed by gps-fw-update --bash-completion\n");
  std::printf("# from its option table: jobs, options, and what an option's value is.\n");
  std::printf("_gps_fw_update() {\n  local cur prev words cword\n  _init_completion || return\n  case $prev in\n");
  for (const ValueKind& k : KINDS) {
    std::string names = TakingValue(k.value);
    // After such a job the script's $prev is the job's name, so it can share the branch of the
    // options that take a file.
    if (std::strcmp(k.value, "FILE") == 0) {
      for (const std::string& j : fileJobs) names += (names.empty() ? "" : "|") + j;
    }
    // A kind without a name writes no branch, since an empty pattern would break the script.
    if (!names.empty()) std::printf("    %s)\n      %s\n      return ;;\n", names.c_str(), k.completion);
  }
  std::string others;
  for (const std::string& n : otherValues) others += (others.empty() ? "" : "|") + n;
  // This branch does nothing but return, so after --offset no word is offered. Without it the
  // script would run on and suggest job names where a number belongs.
  if (!others.empty()) std::printf("    %s)\n      return ;;\n", others.c_str());
  std::printf("  esac\n  if [[ $cur == -* ]]; then\n    COMPREPLY=($(compgen -W '%s' -- \"$cur\"))\n    return\n  fi\n",
              Joined(words).c_str());
  std::string jobCases;
  for (const std::string& j : jobs) jobCases += (jobCases.empty() ? "" : "|") + j;
  // The script gets here when the word being typed is not an option. It looks through the words
  // between the program's name and the current one: once a job is among them nothing is offered,
  // otherwise the job names are.
  std::printf(
      "  local i\n  for ((i = 1; i < cword; i++)); do\n    case ${words[i]} in\n      %s) return ;;\n    esac\n"
      "  done\n  COMPREPLY=($(compgen -W '%s' -- \"$cur\"))\n}\ncomplete -F _gps_fw_update gps-fw-update\n",
      jobCases.c_str(), Joined(jobs).c_str());
}
