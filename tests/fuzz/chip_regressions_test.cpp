// The shortest request sequences with which the chip fuzz target found
// faults, replayed on a fresh chip with every answer checked.
#include <gtest/gtest.h>

#include "protocol/protocol.h"
#include "tests/fuzz/chip_fuzz.h"

namespace {

using ChipFuzz::Bytes;

struct Case {
  const char* name;
  const char* part;
  int bus;
  std::vector<Bytes> agentRequests;
  std::vector<Bytes> loaderRequests = {};  // before the agent's upload
};

Bytes Words(uint8_t tag, std::initializer_list<uint32_t> words) {
  Bytes b{tag};
  for (uint32_t w : words)
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(w >> s));
  return b;
}

// The identity and routines a definition claims.
struct Claim {
  uint16_t device, maker;
  uint8_t commandSet;
  uint16_t flags;
};
const Claim AM29LV400BB = {0x22BA, 0x0001, COMMAND_SET_UNLOCK, PART_ERASE_SUSPEND};

// A definition of size bytes in the given regions (count, size) at the
// given part offset, claiming to be part.
Bytes Definition(uint32_t offset, uint32_t size, std::vector<uint32_t> regions, const Claim& part = AM29LV400BB) {
  Bytes b = Words(CMD_DEFINE, {0, offset, 0, 0});
  for (const char* t : {"X", "Y"}) b.insert(b.end(), t, t + 2);
  b.insert(b.end(), {uint8_t(part.device >> 8), uint8_t(part.device), uint8_t(part.maker >> 8), uint8_t(part.maker)});
  Bytes words = Words(0, {size});
  b.insert(b.end(), words.begin() + 1, words.end());
  b.push_back(uint8_t(regions.size() / 2));
  for (uint32_t w : regions) {
    words = Words(0, {w});
    b.insert(b.end(), words.begin() + 1, words.end());
  }
  b.insert(b.end(), {part.commandSet, uint8_t(part.flags >> 8), uint8_t(part.flags)});
  return b;
}

// CMD_PROGRAM of data at offset.
Bytes Program(uint32_t offset, const Bytes& data) {
  Bytes b = Words(CMD_PROGRAM, {offset, uint32_t(data.size())});
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Each case: the loader's requests, the agent brought up, its requests.
const Case CASES[] = {
    // A block the host wrote before the agent's upload, apart from it, was
    // taken for part of the agent's code: the agent's start-up then cleared
    // its own data into "running code".
    {"block_before_agent_upload",
     "AM29LV400BB",
     16,
     {Words(CMD_GET_VERSION, {})},
     {Words(CMD_WRITE_BLOCK, {0x5000, 0x11223344})}},
    // Identify at a part offset past the chip select's window: the probe
    // read at 0x40000000 + offset, outside the memory map.
    {"identify_offset_past_window", "AM29LV800BB", 16, {Words(CMD_IDENTIFY, {0, 0x80040000, 0, 0})}},
    {"identify_offset_at_window_end", "AM29LV800BB", 16, {Words(CMD_IDENTIFY, {0, 0x01000000, 0, 0})}},
    // A definition whose end lies past the window, then a read at its end.
    {"define_part_past_window",
     "AM29LV400BB",
     16,
     {Definition(0, 0x80000000, {1, 0x80000000}), Words(CMD_BLANK_CHECK, {0x7FFFFFF0, 16})}},
    // Region sizes that reach the size only modulo 2^32.
    {"define_wrapping_regions",
     "AM29LV400BB",
     16,
     {Definition(0, 0x10000, {1, 0xFFFF0000, 1, 0x20000}), Words(CMD_BLANK_CHECK, {0xF000, 0x1000})}},
    // A definition without block locking programs a locked block: the
    // chip refuses and keeps its error bits, which then failed every later
    // program on the identified part although its data fitted.
    {"status_error_bits_outlive_failure",
     "28F800C3B",
     16,
     {Definition(0, 0x100000, {8, 0x2000, 15, 0x10000}, {0x88C1, 0x0089, COMMAND_SET_STATUS, 0}), Program(0, {0, 0}),
      Words(CMD_RELEASE, {}), Words(CMD_IDENTIFY, {0, 0, 0, 0}), Program(0, {0, 0})}},
    {"status_error_bits_outlive_failure_two_chips",
     "LH28F800BJE",
     32,
     {Definition(0, 0x100000, {15, 0x10000, 8, 0x2000}, {0x00EC, 0x00B0, COMMAND_SET_STATUS, PART_WAIT_READY}),
      Program(0, {0, 0, 0, 0}), Words(CMD_RELEASE, {}), Words(CMD_IDENTIFY, {0, 0, 0, 0}), Program(0, {0, 0, 0, 0})}},
    // The chip seen again half way up its window: the agent's 64 KiB sector
    // there spans the chip's 8 KiB blocks, and unlocking its first leaves
    // the next locked. A failed program here is the chip's answer, not a
    // fault.
    {"identify_chip_image_at_offset",
     "28F800C3B",
     16,
     {Words(CMD_IDENTIFY, {0, 0x80000, 0, 0}), Program(0x82000, {0, 0})}},
    // A 1 over a 0 never programs, and a part without DQ5 never says so:
    // the program poll waited for good.
    {"program_fails_without_dq5",
     "SST39VF800",
     16,
     {Words(CMD_IDENTIFY, {0, 0, 0, 0}), Program(0, {0, 0}), Program(0, {0xFF, 0xFF})}},
    // The same through a definition that says the part has no DQ5.
    {"program_fails_defined_without_dq5",
     "AM29LV400BB",
     16,
     {Definition(0, 0x80000, {1, 0x4000, 2, 0x2000, 1, 0x8000, 7, 0x10000},
                 {0x22BA, 0x0001, COMMAND_SET_UNLOCK, PART_NO_DQ5}),
      Program(0, {0, 0}), Program(0, {0xFF, 0xFF})}},
    {"program_fails_without_dq5_two_chips",
     "SST39VF800",
     32,
     {Words(CMD_IDENTIFY, {0, 0, 0, 0}), Program(0, {0, 0, 0, 0}), Program(0, {0xFF, 0xFF, 0xFF, 0xFF})}},
    // A checksum over the whole 16 MiB window: the agent worked past the
    // host's reply limit; it now refuses more than it digests in time.
    {"sector_digest_of_the_whole_window",
     "AM29LV400BB",
     16,
     {Definition(0, 0x01000000, {1, 0x01000000}), Words(CMD_SECTOR_CRC32, {0, 1})}},
    {"checksum_of_the_whole_window",
     "AM29LV400BB",
     16,
     {Definition(0, 0x01000000, {1, 0x01000000}), Words(CMD_FLASH_CRC32, {0, 0x01000000, 0})}},
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ChipFuzzRegression : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { ChipFuzz::Shutdown(); }
};

TEST_P(ChipFuzzRegression, AnswersStayWithinTheProtocol) {
  ChipFuzz::Config config;
  config.part = GetParam().part;
  config.busWidth = GetParam().bus;
  EXPECT_TRUE(ChipFuzz::Replay(config, GetParam().loaderRequests, GetParam().agentRequests)) << ChipFuzz::Finding();
}

INSTANTIATE_TEST_SUITE_P(Found, ChipFuzzRegression, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
