// Chip-select buses: widths and access sizes, unequal devices, RAM, an empty
// chip select, a device that ignores commands, content in read-array view,
// pending events, power cycles and injected faults.
#include <chrono>
#include <thread>
#include <vector>

#include "tests/sim/flash/flash_fixture.h"

namespace {

using namespace FlashRig;

constexpr uint16_t DQ7 = 0x80, DQ6 = 0x40, DQ5 = 0x20;

std::vector<uint8_t> Noise(uint32_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245 + 12345;
    b = uint8_t(x >> 16);
  }
  return bytes;
}

TEST(Bus, InitRejectsBadConfigurations) {
  struct Case {
    const char* part;
    int width;
    const char* second;
  };
  const Case cases[] = {{"AM29LV999", 16, ""},
                        {"AM29LV800BB", 8, ""},
                        {"AM29LV800BB", 16, "AM29LV400BB"},
                        {"AM29LV800BB", 32, "NOPE"},
                        {"ram", 32, "AM29LV800BB"}};
  for (const Case& c : cases) {
    Bus bus;
    std::string error;
    EXPECT_FALSE(BusInit(bus, c.part, c.width, c.second, &error)) << c.part;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(bus.kind, BusKind::None);
  }
}

TEST(Bus, SizesAndKinds) {
  struct Case {
    const char* part;
    int width;
    const char* second;
    BusKind kind;
    uint32_t size;
  };
  const Case cases[] = {
      {"AM29LV800BB", 16, "", BusKind::Flash, 0x100000},
      {"AM29LV800BB", 32, "", BusKind::Flash, 0x200000},
      {"AM29LV400BB", 32, "AM29LV160DB", BusKind::Flash, 0x400000},
      {"ram", 16, "", BusKind::Ram, RAM_BUS_SIZE},
      {"dead", 32, "", BusKind::Dead, RAM_BUS_SIZE},
      {"none", 16, "", BusKind::None, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    Rig r(c.part, c.width, c.second);
    EXPECT_EQ(r.bus.kind, c.kind);
    EXPECT_EQ(BusSize(r.bus), c.size);
    EXPECT_EQ(BusContent(r.bus).size(), c.size);
  }
}

TEST(Bus, ReadsOfEverySizeReturnTheAddressedBytes) {
  for (auto [part, width] :
       {std::pair{"AM29LV800BB", 16}, std::pair{"AM29LV800BB", 32}, std::pair{"ram", 16}, std::pair{"dead", 32}}) {
    SCOPED_TRACE(std::string(part) + " x" + std::to_string(width));
    Rig r(part, width);
    std::vector<uint8_t> bytes = Noise(BusSize(r.bus));
    BusLoad(r.bus, bytes);
    EXPECT_EQ(BusContent(r.bus), bytes);
    for (uint32_t at : {0u, 1u, 2u, 3u, 0x1235u, 0x7FFFEu, 0xFFFFCu}) {
      EXPECT_EQ(BusRead(r.bus, at, 1, 0), bytes[at]) << at;
      uint32_t h = at & ~1u, w = at & ~3u;
      EXPECT_EQ(BusRead(r.bus, h, 2, 0), bytes[h] | bytes[h + 1] << 8) << at;
      uint32_t word = bytes[w] | bytes[w + 1] << 8 | bytes[w + 2] << 16 | uint32_t(bytes[w + 3]) << 24;
      EXPECT_EQ(BusRead(r.bus, w, 4, 0), word) << at;
    }
  }
}

TEST(Bus, RamKeepsWritesAndNothingIsOpenBus) {
  Rig ram("ram", 32);
  BusWrite(ram.bus, 0, 4, 0x12345678, 0);
  BusWrite(ram.bus, 4, 4, 0x12345678, 0);
  BusWrite(ram.bus, 0, 4, 0xEDCBA987, 0);
  BusWrite(ram.bus, 9, 1, 0xAB, 0);
  BusWrite(ram.bus, 10, 2, 0xCDEF, 0);
  EXPECT_EQ(BusRead(ram.bus, 0, 4, 0), 0xEDCBA987u);
  EXPECT_EQ(BusRead(ram.bus, 4, 4, 0), 0x12345678u);
  EXPECT_EQ(BusRead(ram.bus, 8, 4, 0), 0xCDEFAB00u);

  Rig none("none", 16);
  BusWrite(none.bus, 0, 2, 0x0000, 0);
  EXPECT_EQ(BusRead(none.bus, 0, 2, 0), 0xFFFFu);
  EXPECT_EQ(BusRead(none.bus, 3, 1, 0), 0xFFu);
  EXPECT_EQ(BusRead(none.bus, 8, 4, 0), OPEN_BUS);
}

TEST(Bus, DeadDeviceIgnoresEveryCommand) {
  Rig r("dead", 16);
  std::vector<uint8_t> bytes = Noise(BusSize(r.bus));
  BusLoad(r.bus, bytes);
  uint32_t w0 = ReadWord(r, 0), w1 = ReadWord(r, 1);
  ReadIdentifier(r);
  EXPECT_EQ(ReadWord(r, 0), w0);
  Autoselect(r);
  EXPECT_EQ(ReadWord(r, 1), w1);
  ProgramA(r, 0, 0x0000);
  SectorErase(r, 0);
  EXPECT_EQ(BusNextEventNs(r.bus), 0u);
  EXPECT_EQ(BusContent(r.bus), bytes);
}

// Halfword and byte writes on a 32-bit bus reach only the device they cover;
// each device then runs its own state machine.
TEST(Bus, NarrowWritesReachOnlyTheirDevice) {
  Rig r("AM29LV800BB", 32);
  auto device1 = [&](uint32_t word, uint16_t v) { BusWrite(r.bus, word * 4 + 2, 2, v, r.now); };
  device1(0x5555, 0xAAAA);
  device1(0x2AAA, 0x5555);
  device1(0x5555, 0xA0A0);
  device1(0x300, 0x0012);
  uint32_t v = ReadWord(r, 0x300);
  EXPECT_EQ(Half(v, 0), 0xFFFFu);
  EXPECT_EQ(Half(v, 1) & DQ7, DQ7);
  EXPECT_NE(Half(v, 1), Half(ReadWord(r, 0x300), 1));  // DQ6 toggles
  WaitReady(r);
  EXPECT_EQ(ReadWord(r, 0x300), 0x0012FFFFu);

  // A byte write is a bus cycle with the byte on both lanes.
  BusWrite(r.bus, 0x5555 * 4, 1, 0xAA, r.now);
  BusWrite(r.bus, 0x2AAA * 4, 1, 0x55, r.now);
  BusWrite(r.bus, 0x5555 * 4 + 1, 1, 0x90, r.now);
  EXPECT_EQ(ReadWord(r, 0), 0xFFFF0001u);
  EXPECT_EQ(ReadWord(r, 1), 0xFFFF225Bu);
  ExitAutoselect(r);
  ProgramA(r, 0, 0xFFFF);
  WaitReady(r);
  UnlockCycles(r);
  WriteWord(r, 0x5555, 0xA0A0);
  BusWrite(r.bus, 0, 1, 0x3C, r.now);  // the first write finishes the command on device 0
  BusWrite(r.bus, 2, 1, 0x5A, r.now);  // device 1 takes its data separately
  WaitReady(r);
  EXPECT_EQ(ReadWord(r, 0), 0x5A5A3C3Cu);
}

TEST(Bus, ByteWritesDriveCommandsOnA16BitBus) {
  Rig r("AM29LV400BT", 16);
  BusWrite(r.bus, 0xAAAA, 1, 0xAA, 0);
  BusWrite(r.bus, 0x5555, 1, 0x55, 0);  // odd byte, same word
  BusWrite(r.bus, 0xAAAA, 1, 0x90, 0);
  EXPECT_EQ(BusRead(r.bus, 2, 1, 0), 0xB9u);
  EXPECT_EQ(BusRead(r.bus, 3, 1, 0), 0x22u);
  EXPECT_EQ(BusRead(r.bus, 0, 4, 0), 0x22B90001u);
}

// Two different parts side by side: each answers its own ids; the smaller
// one repeats through the upper half of the window.
TEST(Bus, UnequalDevices) {
  Rig r("AM29LV400BB", 32, "AM29LV800BB");
  Autoselect(r);
  EXPECT_EQ(ReadWord(r, 1), 0x225B22BAu);
  ExitAutoselect(r);
  ProgramA(r, 0x10, 0x0000);
  WaitReady(r);
  EXPECT_EQ(ReadWord(r, 0x40010), 0xFFFF0000u);
  std::vector<uint8_t> content = BusContent(r.bus);
  EXPECT_EQ(content[0x40010 * 4], 0x00);  // device 0 repeats
  EXPECT_EQ(content[0x40010 * 4 + 2], 0xFF);
  BusLoad(r.bus, Noise(BusSize(r.bus)));
  content = BusContent(r.bus);
  EXPECT_EQ(content[0x40010 * 4], content[0x10 * 4]);
}

TEST(Bus, ContentIsTheArrayWhateverTheReadMode) {
  Rig r("28F800C3T", 32);
  std::vector<uint8_t> bytes = Noise(BusSize(r.bus));
  BusLoad(r.bus, bytes);
  ReadIdentifier(r);
  EXPECT_EQ(ReadWord(r, 0), 0x00890089u);
  EXPECT_EQ(BusContent(r.bus), bytes);
  BlockErase(r, 0);  // locked: fails, still nothing changes
  EXPECT_EQ(BusContent(r.bus), bytes);
}

TEST(Bus, NextEventIsTheEarliestOfBothDevices) {
  Rig r("AM29LV800BB", 32);
  EXPECT_EQ(BusNextEventNs(r.bus), 0u);
  auto device = [&](int c, uint32_t word, uint16_t v) { BusWrite(r.bus, word * 4 + 2 * c, 2, v, r.now); };
  for (int c : {1, 0}) {
    device(c, 0x5555, 0xAAAA);
    device(c, 0x2AAA, 0x5555);
  }
  device(1, 0x5555, 0x8080);
  device(1, 0x5555, 0xAAAA);
  device(1, 0x2AAA, 0x5555);
  device(1, 0x8000, 0x3030);
  Advance(r, 1000);
  device(0, 0x5555, 0xA0A0);
  device(0, 0x8000, 0x0000);
  EXPECT_EQ(BusNextEventNs(r.bus), r.now + 10000);  // program before the window closes
  Advance(r, 10000);
  ReadWord(r, 0x8000);
  EXPECT_EQ(BusNextEventNs(r.bus), 50000u);
}

// Power lost in the middle of an operation, on both command sets: an erase
// that has started leaves its sector neither old nor erased, a word program
// a subset of its cleared bits; what had not started or had ended stays as
// it was. The same seed cuts the same way.
TEST(Bus, PowerLossCutsAnOperationOff) {
  enum Cut { NOTHING, ERASE, PROGRAM };
  struct Case {
    const char* name;
    const char* part;
    uint64_t afterNs;  // power lost this long after the command
    bool program;      // a word program of 0x0000 at the sector's start, else an erase
    Cut cut;
  };
  const Case cases[] = {
      {"erase running", "AM29LV800BB", 200000000, false, ERASE},
      {"erase still in its window", "AM29LV800BB", 20000, false, NOTHING},
      {"erase ended", "AM29LV800BB", 2000000000, false, NOTHING},
      {"program running", "AM29LV800BB", 5000, true, PROGRAM},
      {"program ended", "AM29LV800BB", 20000, true, NOTHING},
      {"block erase running", "28F800C3B", 200000000, false, ERASE},
      {"status-register program running", "28F800C3B", 5000, true, PROGRAM},
  };
  const uint32_t sectorWord = 0x8000, sectorWords = 0x8000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> cut[2];
    for (std::vector<uint8_t>& content : cut) {
      Rig r(c.part, 16);
      std::vector<uint8_t> bytes = Noise(BusSize(r.bus));
      BusLoad(r.bus, bytes);
      if (StatusRegisterPart(r)) UnlockBlock(r, sectorWord);
      if (c.program)
        Program(r, sectorWord, 0x0000);
      else
        Erase(r, sectorWord);
      Advance(r, c.afterNs);
      const char* what = BusPowerCycle(r.bus, r.now, 7);
      const char* expected[] = {nullptr, "a sector erase", "a word program"};
      EXPECT_STREQ(what, expected[c.cut]);
      EXPECT_EQ(BusNextEventNs(r.bus), 0u);
      content = BusContent(r.bus);
      // After the power cycle the bus reads its array.
      EXPECT_EQ(ReadWord(r, sectorWord), uint32_t(content[2 * sectorWord] | content[2 * sectorWord + 1] << 8));
      // The sector alone may have changed.
      uint32_t lo = 2 * sectorWord, hi = lo + 2 * sectorWords;
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + lo, content.begin()));
      EXPECT_TRUE(std::equal(bytes.begin() + hi, bytes.end(), content.begin() + hi));
      uint32_t oldWords = 0, erasedWords = 0;
      for (uint32_t at = lo; at < hi; at += 2) {
        uint16_t was = bytes[at] | bytes[at + 1] << 8, is = content[at] | content[at + 1] << 8;
        oldWords += is == was;
        erasedWords += is == 0xFFFF;
      }
      uint16_t first = content[lo] | content[lo + 1] << 8, firstWas = bytes[lo] | bytes[lo + 1] << 8;
      bool programEnded = c.program && c.cut == NOTHING;
      if (c.cut == ERASE) {
        EXPECT_GT(sectorWords - oldWords - erasedWords, sectorWords / 2);
      }
      if (c.cut == PROGRAM || programEnded) {
        EXPECT_EQ(oldWords, sectorWords - 1 + (first == firstWas));
      }
      if (c.cut == PROGRAM) {
        EXPECT_EQ(first & ~firstWas, 0) << "a program only clears bits";
      }
      if (programEnded) {
        EXPECT_EQ(first, 0);
      }
      if (c.cut == NOTHING && !c.program) {
        EXPECT_TRUE(oldWords == sectorWords || erasedWords == sectorWords);
      }
      if (c.name == std::string("erase ended")) {
        EXPECT_EQ(erasedWords, sectorWords);
      }
    }
    EXPECT_EQ(cut[0], cut[1]) << "the same seed cuts the same way";
  }
}

// A program cut off at different instants clears different subsets of its
// bits: some clear, some not.
TEST(Bus, AnInterruptedProgramClearsSomeOfItsBits) {
  uint32_t cleared = 0, total = 0;
  for (uint64_t seed = 0; seed < 32; seed++) {
    Rig r("AM29LV800BB", 16);
    Program(r, 0x100, 0x0000);
    Advance(r, 3000);
    BusPowerCycle(r.bus, r.now, seed);
    cleared += 16 - uint32_t(__builtin_popcount(ReadWord(r, 0x100) & 0xFFFF));
    total += 16;
  }
  EXPECT_GT(cleared, 0u);
  EXPECT_LT(cleared, total);
}

// An erase that fails: DQ5 where the part has it, a toggle that never ends
// where it has not, SR5 on status-register parts; the sector stays as it was.
TEST(BusFaults, EraseFails) {
  for (const char* part : {"AM29LV800BB", "SST39VF800", "28F800B3B"}) {
    SCOPED_TRACE(part);
    Rig r(part, 16);
    BusLoad(r.bus, std::vector<uint8_t>(BusSize(r.bus), 0));
    DeviceFaults f;
    f.eraseFails = true;
    BusSetFaults(r.bus, 0, f);
    Erase(r, 0x9000);
    WaitReady(r);
    Advance(r, 10000000000ull);  // 10 s
    uint32_t s = ReadWord(r, 0x9000);
    if (StatusRegisterPart(r)) {
      EXPECT_EQ(s, 0xA0u);  // SR7 | SR5
      ReadArray(r);
    } else {
      EXPECT_EQ(s & DQ7, 0u);
      EXPECT_EQ((s & DQ5) != 0, !(BusPart(r.bus, 0)->flags & PART_NO_DQ5));
      EXPECT_NE(s & DQ6, ReadWord(r, 0x9000) & DQ6);
      Reset(r);
    }
    EXPECT_EQ(ReadWord(r, 0x9000), 0u);
    EXPECT_EQ(BusNextEventNs(r.bus), 0u);
  }
}

TEST(BusFaults, StuckBitsNeverProgramToZero) {
  for (const char* part : {"AM29LV800BB", "28F800B3B"}) {
    SCOPED_TRACE(part);
    Rig r(part, 16);
    DeviceFaults f;
    f.stuck = true;
    f.stuckWord = 0x30;
    f.stuckMask = 0x0101;
    BusSetFaults(r.bus, 0, f);
    BusLoad(r.bus, std::vector<uint8_t>(BusSize(r.bus), 0xFF));
    Program(r, 0x31, 0x0000);
    WaitReady(r);
    Program(r, 0x30, 0x00F0);
    WaitReady(r);
    uint32_t s = ReadWord(r, 0x30);
    if (StatusRegisterPart(r)) {
      EXPECT_EQ(s, 0x90u);  // SR7 | SR4
      ReadArray(r);
    } else {
      EXPECT_EQ(s & (DQ7 | DQ5), DQ5);
      Reset(r);
    }
    EXPECT_EQ(ReadWord(r, 0x30), 0x01F1u);
    EXPECT_EQ(ReadWord(r, 0x31), 0x0000u);
  }
}

// On a 32-bit bus one device can fail while the other finishes.
TEST(BusFaults, OneDeviceFailsTheOtherFinishes) {
  Rig r("AM29LV160DB", 32);
  DeviceFaults f;
  f.stuck = true;
  f.stuckWord = 0x77;
  f.stuckMask = 0x8000;
  BusSetFaults(r.bus, 1, f);
  int device;
  uint32_t word;
  ASSERT_TRUE(BusLocate(r.bus, 0x77 * 4 + 2, &device, &word));
  EXPECT_EQ(device, 1);
  EXPECT_EQ(word, 0x77u);
  ProgramA(r, 0x77, 0x0055);
  Advance(r, 10000);
  uint32_t v = ReadWord(r, 0x77);
  EXPECT_EQ(Half(v, 0), 0x0055u);
  EXPECT_EQ(Half(v, 1) & (DQ7 | DQ5), DQ7);
  WaitReady(r);
  EXPECT_EQ(Half(ReadWord(r, 0x77), 1) & DQ5, DQ5);
  Reset(r);
  EXPECT_EQ(ReadWord(r, 0x77), 0x80550055u);
}

// A hung erase stays busy in wall-clock time however far virtual time runs,
// and keeps a pending event so a fast-forwarding caller cannot skip it.
TEST(BusFaults, EraseHangHoldsInWallClockTime) {
  const auto hang = std::chrono::milliseconds(60);
  Rig r("AM29LV400BB", 16);
  DeviceFaults f;
  f.eraseHangMs = 60;
  BusSetFaults(r.bus, 0, f);
  auto start = std::chrono::steady_clock::now();
  SectorErase(r, 0x4000);
  WaitReady(r, 0x4000);
  Advance(r, 60000000000ull);  // a minute of virtual time
  uint32_t s = ReadWord(r, 0x4000);
  if (std::chrono::steady_clock::now() - start < hang) {
    EXPECT_EQ(s & DQ7, 0u);
    EXPECT_NE(BusNextEventNs(r.bus), 0u);
    EXPECT_LE(BusNextEventNs(r.bus), r.now);
  }
  std::this_thread::sleep_until(start + hang + std::chrono::milliseconds(5));
  EXPECT_EQ(ReadWord(r, 0x4000), 0xFFFFu);
  EXPECT_EQ(BusNextEventNs(r.bus), 0u);
}

}  // namespace
