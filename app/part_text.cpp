// A flash part's size, flags, sectors and command set in words.
#include "app/part_text.h"

#include <cstdio>

std::string PartText::Size(uint64_t bytes) {
  char text[32];
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) {
    std::snprintf(text, sizeof text, "%llu MiB", (unsigned long long)(bytes >> 20));
  } else if (bytes >= 1024 && bytes % 1024 == 0) {
    std::snprintf(text, sizeof text, "%llu KiB", (unsigned long long)(bytes >> 10));
  } else {
    std::snprintf(text, sizeof text, "%llu bytes", (unsigned long long)bytes);
  }
  return text;
}

std::string PartText::Flags(uint16_t flags) {
  struct Name {
    uint16_t flag;
    const char* text;
  };
  const Name NAMES[] = {{PART_ERASE_SUSPEND, "erase-suspend"},
                        {PART_BLOCK_LOCK, "block-lock"},
                        {PART_NO_DQ5, "no-DQ5"},
                        {PART_WAIT_READY, "wait-ready"}};
  std::string text;
  for (const Name& n : NAMES) {
    if (flags & n.flag) text += (text.empty() ? "" : ", ") + std::string(n.text);
  }
  return text.empty() ? "none" : text;
}

std::string PartText::Regions(const FlashRegion* regions, uint32_t count) {
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    text += (i ? ", " : "") + std::to_string(regions[i].sectorCount) + " x " + Size(regions[i].sectorSize);
  }
  return text;
}

uint32_t PartText::SectorCount(const FlashRegion* regions, uint32_t count) {
  uint32_t sectors = 0;
  for (uint32_t i = 0; i < count; ++i) sectors += regions[i].sectorCount;
  return sectors;
}

const char* PartText::CommandSet(uint8_t commandSet) {
  return commandSet == COMMAND_SET_STATUS ? "status register" : "unlock cycles";
}
