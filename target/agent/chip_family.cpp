// The chip family records and the lookup of the running chip's.
#include "target/agent/chip_family.h"

#include "target/common/regs.h"

namespace ChipFamily {
namespace {

constexpr uint32_t BOOT_ROM_REVISION = Regs::BOOT_ROM + 0x20;
constexpr uint32_t REVISION_ID_WORD = 0xE59F0010;
// Both words lead ChipId to the same register; they differ only in the access width, 32 bits for
// REVISION_ID_WORD and 16 bits for this one.
constexpr uint32_t REVISION_ID_HALF = 0xE59F0014;

constexpr uint32_t WINDOW_SMALL = 0xA0000400;
constexpr uint32_t WINDOW_LARGE = 0xA0002000;

// clang-format off
const Record FAMILIES[] = {
    // id   width       pending      exit           clock               window        size  CS0 control
    {0x20, WIDTH_FIELD, PENDING_16,  EXIT_BOOT_ROM, CLOCK_BY_SHIFT,     WINDOW_SMALL, 512,  Regs::CS0_CONTROL},
    {0x22, WIDTH_FIELD, PENDING_ALT, EXIT_BOOT_ROM, CLOCK_BY_SHIFT,     WINDOW_LARGE, 1024, Regs::CS0_CONTROL},
    {0x23, WIDTH_FIELD, PENDING_16,  EXIT_PARK,     CLOCK_BY_SHIFT,     WINDOW_LARGE, 1024, Regs::CS0_CONTROL},
    {0x30, WIDTH_FIELD, PENDING_32,  EXIT_BOOT_ROM, CLOCK_BY_SELECT,    WINDOW_LARGE, 1024, Regs::CS0_CONTROL},
    {0x35, WIDTH_BIT5,  PENDING_32,  EXIT_BOOT_ROM, CLOCK_BY_SELECT_35, WINDOW_LARGE, 1024, Regs::CS0_CONTROL_35},
};
// clang-format on

uint8_t ChipIdCache;
const Record* CurrentFamily;

}  // namespace

uint8_t ChipId() {
  if (ChipIdCache != 0) return ChipIdCache;
  uint32_t revision = Regs::Reg32(BOOT_ROM_REVISION);
  if (revision == REVISION_ID_WORD) {
    ChipIdCache = uint8_t(Regs::Reg32(Regs::CHIP_ID_30));
  } else if (revision == REVISION_ID_HALF) {
    ChipIdCache = uint8_t(Regs::Reg16(Regs::CHIP_ID_30));
  } else {
    ChipIdCache = uint8_t(Regs::Reg16(Regs::CHIP_ID_23));
  }
  return ChipIdCache;
}

const Record* Current() {
  // Only a match is cached: with an unlisted id, each call searches the table again and returns
  // nullptr.
  if (CurrentFamily) return CurrentFamily;
  uint8_t id = ChipId();
  for (const Record& family : FAMILIES) {
    if (family.chipId == id) return CurrentFamily = &family;
  }
  return nullptr;
}

}  // namespace ChipFamily
