// Byte copies for the agent, and the memcpy and memset the compiler may
// emit for structure copies and clears.
#include "target/agent/runtime.h"

#include <stddef.h>

// The loops must stay loops: turned into library calls they would call
// themselves.
#define PLAIN_LOOP __attribute__((optimize("no-tree-loop-distribute-patterns")))

typedef uint32_t __attribute__((may_alias)) Word;

// Whole words where both ends share their alignment, bytes around them and
// where they do not.
PLAIN_LOOP void CopyBytes(uint8_t* to, const uint8_t* from, uint32_t count) {
  if (((uintptr_t(to) ^ uintptr_t(from)) & 3) == 0) {
    for (; count > 0 && (uintptr_t(to) & 3); --count) *to++ = *from++;
    Word* toWords = reinterpret_cast<Word*>(to);
    const Word* fromWords = reinterpret_cast<const Word*>(from);
    for (; count >= 4; count -= 4) *toWords++ = *fromWords++;
    to = reinterpret_cast<uint8_t*>(toWords);
    from = reinterpret_cast<const uint8_t*>(fromWords);
  }
  for (; count > 0; --count) *to++ = *from++;
}

extern "C" PLAIN_LOOP void* memcpy(void* to, const void* from, size_t count) {
  CopyBytes(static_cast<uint8_t*>(to), static_cast<const uint8_t*>(from), count);
  return to;
}

extern "C" PLAIN_LOOP void* memset(void* to, int value, size_t count) {
  uint8_t* p = static_cast<uint8_t*>(to);
  for (size_t i = 0; i < count; ++i) p[i] = uint8_t(value);
  return to;
}
