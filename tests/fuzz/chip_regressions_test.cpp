// The shortest request sequences with which the chip fuzz target found
// faults, replayed on a fresh chip with every answer checked.
#include <gtest/gtest.h>

#include "chip_fuzz.h"
#include "protocol/protocol.h"

namespace {

using ChipFuzz::Bytes;

struct Case {
  const char* name;
  const char* part;
  int bus;
  std::vector<Bytes> agentRequests;
  std::vector<Bytes> loaderRequests;  // before the agent's upload
};

Bytes Words(uint8_t tag, std::initializer_list<uint32_t> words) {
  Bytes b{tag};
  for (uint32_t w : words)
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(w >> s));
  return b;
}

// A definition of AM29LV400BB (ids 0x22BA, 0x0001) of size bytes in the
// given regions (count, size), at the given part offset.
Bytes Definition(uint32_t offset, uint32_t size, std::vector<uint32_t> regions) {
  Bytes b = Words(CMD_DEFINE, {0, offset, 0, 0});
  for (const char* t : {"X", "Y"}) b.insert(b.end(), t, t + 2);
  b.insert(b.end(), {0x22, 0xBA, 0x00, 0x01});
  Bytes words = Words(0, {size});
  b.insert(b.end(), words.begin() + 1, words.end());
  b.push_back(uint8_t(regions.size() / 2));
  for (uint32_t w : regions) {
    words = Words(0, {w});
    b.insert(b.end(), words.begin() + 1, words.end());
  }
  b.insert(b.end(), {COMMAND_SET_UNLOCK, 0x00, 0x01});
  return b;
}

// Each case: the loader's requests, the agent brought up, its requests.
const Case CASES[] = {
    // A block the host wrote before the agent's upload, apart from it, was
    // taken for part of the agent's code: the agent's start-up then cleared
    // its own data into "running code".
    {"block_before_agent_upload", "AM29LV400BB", 16, {Words(CMD_GET_VERSION, {})},
     {Words(CMD_WRITE_BLOCK, {0x5000, 0x11223344})}},
    // Identify at a part offset past the chip select's window: the probe
    // read at 0x40000000 + offset, outside the memory map.
    {"identify_offset_past_window", "AM29LV800BB", 16, {Words(CMD_IDENTIFY, {0, 0x80040000, 0, 0})}},
    {"identify_offset_at_window_end", "AM29LV800BB", 16, {Words(CMD_IDENTIFY, {0, 0x01000000, 0, 0})}},
    // A definition whose end lies past the window, then a read at its end.
    {"define_part_past_window", "AM29LV400BB", 16,
     {Definition(0, 0x80000000, {1, 0x80000000}), Words(CMD_BLANK_CHECK, {0x7FFFFFF0, 16})}},
    // Region sizes that reach the size only modulo 2^32.
    {"define_wrapping_regions", "AM29LV400BB", 16,
     {Definition(0, 0x10000, {1, 0xFFFF0000, 1, 0x20000}), Words(CMD_BLANK_CHECK, {0xF000, 0x1000})}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ChipFuzzRegression : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { ChipFuzz::Shutdown(); }
};

TEST_P(ChipFuzzRegression, AnswersStayWithinTheProtocol) {
  ChipFuzz::Config config;
  config.part = GetParam().part;
  config.busWidth = GetParam().bus;
  EXPECT_TRUE(ChipFuzz::Replay(config, GetParam().loaderRequests, GetParam().agentRequests))
      << ChipFuzz::Finding();
}

INSTANTIATE_TEST_SUITE_P(Found, ChipFuzzRegression, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
