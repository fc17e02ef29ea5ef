// The shortest request sequences with which the chip fuzz target found
// faults, replayed on a fresh chip with every answer checked.
#include <gtest/gtest.h>

#include "chip_fuzz.h"

namespace {

using ChipFuzz::Bytes;

struct Case {
  const char* name;
  const char* part;
  int bus;
  std::vector<Bytes> requests;
};

const Case CASES[] = {
    {"version", "AM29LV400BB", 16, {{0x1C}}},
};

class ChipFuzzRegression : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { ChipFuzz::Shutdown(); }
};

TEST_P(ChipFuzzRegression, AnswersStayWithinTheProtocol) {
  ChipFuzz::Config config;
  config.part = GetParam().part;
  config.busWidth = GetParam().bus;
  EXPECT_TRUE(ChipFuzz::Replay(config, GetParam().requests)) << ChipFuzz::Finding();
}

INSTANTIATE_TEST_SUITE_P(Found, ChipFuzzRegression, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
