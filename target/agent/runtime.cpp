// Byte copies for the agent, and the memcpy and memset the compiler may
// emit for structure copies and clears.
#include "runtime.h"

#include <stddef.h>

// The loops must stay loops: turned into library calls they would call
// themselves.
#define PLAIN_LOOP __attribute__((optimize("no-tree-loop-distribute-patterns")))

PLAIN_LOOP void CopyBytes(uint8_t* to, const uint8_t* from, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) to[i] = from[i];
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
