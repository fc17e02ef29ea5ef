#pragma once
// The line's time-outs when the emulated chip is on it: the program's own, as
// on a real line, for the chip keeps its own time and a busy machine slows
// it below real time; four times those under the address sanitizer, which
// slows the emulator several times more (its compressed path missed 4 s
// time-outs on a loaded machine).
#include <cstdlib>

namespace TestSupport {
#if defined(__SANITIZE_ADDRESS__)
inline const char EMULATED_LINE_TIME_SCALE[] = "4";
#else
inline const char EMULATED_LINE_TIME_SCALE[] = "1";
#endif

// The same factor as a number, for the code that runs in the test's process.
inline double EmulatedLineTimeScale() {
  return std::atof(EMULATED_LINE_TIME_SCALE);
}
}  // namespace TestSupport
