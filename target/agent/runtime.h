#pragma once
// The few library helpers the agent needs, written here: the agent links
// no C library.
#include <stdint.h>

void CopyBytes(uint8_t* to, const uint8_t* from, uint32_t count);
