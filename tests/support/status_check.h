#pragma once
// Checks of agent status words that name them: a failing check reads
// "Identify() gave FLASH_ERR_NO_FLASH (5), expected FLASH_OK (0)", not 5.
// Header only, for every suite that compares status words.
#include <gtest/gtest.h>

#include <string>

#include "protocol/protocol.h"

namespace StatusCheck {

// "FLASH_ERR_RANGE (8)" for a status word, the bare number for any other
// value (a link result, a missing reply).
inline std::string Describe(uint32_t status) {
  const char* name = FlashStatusName(status);
  if (!name) return std::to_string(status);
  return std::string(name) + " (" + std::to_string(status) + ")";
}

// The predicate-formatter behind EXPECT_STATUS and ASSERT_STATUS.
inline ::testing::AssertionResult Equal(const char* actualText, const char*, uint32_t actual, uint32_t expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actualText << " gave " << Describe(actual) << ", expected "
                                       << Describe(expected);
}

}  // namespace StatusCheck

#define EXPECT_STATUS(actual, expected) EXPECT_PRED_FORMAT2(StatusCheck::Equal, actual, expected)
#define ASSERT_STATUS(actual, expected) ASSERT_PRED_FORMAT2(StatusCheck::Equal, actual, expected)
