// The bytes the update puts on the line, in both directions, for a plain
// and a compressed update, failures at steps 3, 6, 8 and B and a second
// instance started beside a running one, compared with the streams
// recorded in line_streams.golden (length and FNV-1a digest per
// direction). The loader's and the agent's images are left out (their
// bytes change with the chip programs, not with the updater): the boot
// upload counts by its header, the loader's checksum reply by its tag, and
// the agent's block writes with their answers not at all. Any other change
// of what goes on the line shows here; a change
// meant to alter the line is recorded again with
//   GPS_LINE_STREAMS_RECORD=tests/app/line_streams.golden build/bin/app_line_streams_tests
// run from the repository root, and the new file committed with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/protocol.h"
#include "sim/chip_sim.h"
#include "tests/app/app_fixture.h"
#include "tests/support/emulated_chip.h"
#include "tests/support/line_tap.h"

namespace {

// The program's fixed waits halved, the line's time-outs as the emulated
// chip needs them.
const TimeScales TIME_SCALE = OnTheEmulatedChip("0.5");
const uint32_t ERASE_LIMIT = 0x80000;

// A fixed image from a fixed seed: random 16-byte groups, each followed by
// three repeats of itself, so that it goes compressed by default.
Bytes SeededImage(uint32_t n) {
  Bytes b(n);
  uint32_t x = 0x5EED1234u;
  for (uint32_t i = 0; i < n; ++i) {
    if (i % 64 >= 16) {
      b[i] = b[i - 16];
      continue;
    }
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b[i] = uint8_t(x >> 11);
  }
  return b;
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t v : bytes) h = (h ^ v) * 0x100000001B3ull;
  return h;
}

// One direction's bytes cut into what was sent as one: frames (a
// big-endian length below 0x0600, the payload and a checksum) and single
// answer bytes (ACK 0x06, NAK 0x15, which no frame starts with). A frame cut
// short ends the list.
std::vector<Bytes> Units(const Bytes& line) {
  std::vector<Bytes> units;
  for (size_t at = 0; at < line.size();) {
    size_t n = line[at] == FakeChip::ACK || line[at] == FakeChip::NAK || at + 1 >= line.size()
                   ? 1
                   : ((size_t(line[at]) << 8) | line[at + 1]) + 3;
    n = std::min(n, line.size() - at);
    units.emplace_back(line.begin() + at, line.begin() + at + n);
    at += n;
  }
  return units;
}

bool IsFrame(const Bytes& unit, uint8_t tag) {
  return unit.size() > 3 && unit[2] == tag;
}

// The line without the chip programs' images: the boot upload keeps its
// tag and kind, the loader's reply its tag; an agent block write and the
// answer that follows it in the same direction (the host's to the block's
// reply), or a block's reply and the answer before it (the chip's to the
// block), go.
Bytes WithoutChipImages(const Bytes& line) {
  std::vector<Bytes> units = Units(line);
  Bytes kept;
  for (size_t i = 0; i < units.size(); ++i) {
    const Bytes& u = units[i];
    bool blockWrite = IsFrame(u, CMD_WRITE_BLOCK);
    bool blockReply = IsFrame(u, ReplyTag(CMD_WRITE_BLOCK));
    bool answerBeforeReply = u.size() == 1 && i + 1 < units.size() && IsFrame(units[i + 1], ReplyTag(CMD_WRITE_BLOCK));
    bool answerAfterWrite = u.size() == 1 && i > 0 && IsFrame(units[i - 1], CMD_WRITE_BLOCK);
    if (blockWrite || blockReply || answerBeforeReply || answerAfterWrite) continue;
    if (IsFrame(u, CMD_BOOT_UPLOAD) || IsFrame(u, ReplyTag(CMD_BOOT_UPLOAD))) {
      kept.insert(kept.end(), u.begin() + 2, u.begin() + std::min<size_t>(u.size(), 4));
      continue;
    }
    kept.insert(kept.end(), u.begin(), u.end());
  }
  return kept;
}

// One direction's record: "<length> <digest>" of its bytes without the
// chip images.
std::string Digest(const Bytes& line) {
  Bytes kept = WithoutChipImages(line);
  char text[48];
  std::snprintf(text, sizeof text, "%zu %016llx", kept.size(), (unsigned long long)Fnv1a(kept));
  return text;
}

struct StreamCase {
  const char* name;
  uint32_t imageBytes;
  bool oldContent;  // zeros over the whole flash
  ChipSim::Faults faults;
  std::vector<std::string> args;
  int exitStatus;
  const char* message;
  bool secondInstance = false;  // a second run starts while this one programs
  uint8_t chipId = 0x30;
};

ChipSim::Faults SilentChip() {
  ChipSim::Faults f;
  f.silentAfter = 1;
  return f;
}

ChipSim::Faults EraseFails() {
  ChipSim::Faults f;
  f.eraseFails = true;
  return f;
}

const uint32_t IMAGE_BYTES = 64 * 1024;

// Bit 1 stuck at 1 in the first even byte from 0x1234 on where the image
// has it 0.
ChipSim::Faults StuckBit() {
  Bytes image = SeededImage(IMAGE_BYTES);
  ChipSim::Faults f;
  f.stuck = true;
  f.stuckAddress = 0x1234;
  while (image[f.stuckAddress] & 0x02) f.stuckAddress += 2;
  f.stuckMask = 0x0002;
  return f;
}

const std::vector<std::string> PLAIN = {"--no-compress"};

const StreamCase CASES[] = {
    {"PlainUpdate", IMAGE_BYTES, false, {}, PLAIN, 0, "Update GPS firmware successfully!"},
    {"CompressedUpdate", IMAGE_BYTES, true, {}, {}, 0, "(compressed)"},
    {"FailsAt3", IMAGE_BYTES, false, SilentChip(), PLAIN, 1, "Failed to update GPS firmware (3)."},
    {"FailsAt3AtTheSpeed",
     IMAGE_BYTES,
     false,
     {},
     {"--speed", "230400"},
     1,
     "Failed to update GPS firmware (3).",
     false,
     0x23},
    {"FailsAt6", ERASE_LIMIT + 8 * 1024, true, {}, PLAIN, 1, "Failed to update GPS firmware (6)."},
    {"FailsAt8", IMAGE_BYTES, true, EraseFails(), PLAIN, 1, "Failed to update GPS firmware (8)."},
    {"FailsAtB", IMAGE_BYTES, false, StuckBit(), PLAIN, 1, "Failed to update GPS firmware (B)."},
    {"FailsAtBCompressed", IMAGE_BYTES, false, StuckBit(), {}, 1, "Failed to update GPS firmware (B)."},
    {"SecondInstance", 256 * 1024, false, {}, PLAIN, 0, "Update GPS firmware successfully!", true},
};

// name -> "<direction> <length> <digest>" lines, as the golden file holds them.
using Streams = std::map<std::string, std::vector<std::string>>;

Streams ReadGolden() {
  Streams streams;
  std::ifstream in(LINE_STREAMS_GOLDEN);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, rest;
    fields >> name;
    std::getline(fields, rest);
    streams[name].push_back(rest.substr(rest.find_first_not_of(' ')));
  }
  return streams;
}

// Runs the program through the tap against a fresh emulated chip; the two
// directions' records.
std::vector<std::string> Record(const StreamCase& c) {
  Handheld hh;
  WriteFile(hh.Firmware(), SRecords(SeededImage(c.imageBytes)));
  ChipSim::Options options;
  options.faults = c.faults;
  options.chipId = c.chipId;
  if (c.oldContent) {
    options.flashFile = hh.root + "/flash.bin";
    WriteFile(options.flashFile, std::string(2 * 1024 * 1024, '\0'));
  }
  TestSupport::EmulatedChip chip(options);
  if (!chip) return {};
  std::vector<std::string> records;
  {
    LineTap tap(chip.Port());
    EXPECT_TRUE(tap.Ok());
    // The handheld's fixed sequence, as --full runs it.
    std::vector<std::string> args = {"--root", hh.root, "--port", tap.Path(), "--yes", "--full"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult second = {0, "", ""};
    std::thread beside;
    if (c.secondInstance) {
      beside = std::thread([&] {
        Handheld other;
        WriteFile(other.Firmware(), SRecords(SeededImage(4096)));
        // Started once the first run holds the port's lock and programs.
        for (int i = 0; i < 500 && tap.ToFar().size() < 20000; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::vector<std::string> more = {"--root", other.root, "--port", tap.Path(), "--yes"};
        second = RunProgram(other, more, TIME_SCALE);
      });
    }
    RunResult r = RunProgram(hh, args, TIME_SCALE);
    if (beside.joinable()) beside.join();
    EXPECT_EQ(r.status, c.exitStatus) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    if (c.secondInstance) {
      EXPECT_EQ(second.status, 3) << second.output;
    }
    tap.WaitQuiet(200);
    records = {"to-chip " + Digest(tap.ToFar()), "from-chip " + Digest(tap.FromFar())};
  }
  ChipSim::GuardReport guard = chip.Finish().guard;
  EXPECT_FALSE(guard.hit) << ChipSim::FormatGuard(guard);
  return records;
}

TEST(LineStreams, EveryCaseMatchesItsRecording) {
  const char* recordTo = std::getenv("GPS_LINE_STREAMS_RECORD");
  Streams golden = ReadGolden();
  std::ostringstream recorded;
  recorded << "# The bytes on the line per case and direction: length and FNV-1a 64 digest.\n"
           << "# Written by app_line_streams_tests with GPS_LINE_STREAMS_RECORD set.\n";
  for (const StreamCase& c : CASES) {
    std::vector<std::string> records = Record(c);
    for (const std::string& r : records) recorded << c.name << " " << r << "\n";
    if (!recordTo) {
      EXPECT_EQ(records, golden[c.name]) << c.name << ": the bytes on the line changed";
    }
  }
  if (recordTo) std::ofstream(recordTo) << recorded.str();
}

}  // namespace
