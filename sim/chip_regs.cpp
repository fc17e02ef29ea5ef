// The register file's decoding and side effects, the clock tree it drives
// and the per-family register layout (see chip_regs.h for the map).
#include "sim/chip_regs.h"

#include <cmath>

namespace ChipRegs {
namespace {

// How each chip family identifies itself and where its zero-fill window is.
struct Family {
  uint8_t id;
  uint32_t bootRomWord;  // word at 0x20000020
  uint32_t id30;         // CHIP_ID_30 read as 32 bits
  uint16_t id23;         // CHIP_ID_23
  uint32_t windowStart;
  uint32_t windowSize;
};

const Family FAMILIES[] = {
    // id   boot ROM word  CHIP_ID_30   CHIP_ID_23  window      size
    {0x20, 0xEA000006, 0x00000000, 0x0020, 0xA0000400, 512},  {0x22, 0xE59F0014, 0x00000022, 0x0021, 0xA0002000, 1024},
    {0x23, 0xEA000006, 0x00000000, 0x0023, 0xA0002000, 1024}, {0x30, 0xE59F0010, 0x00000030, 0x0000, 0xA0002000, 1024},
    {0x35, 0xE59F0014, 0x00000035, 0x0000, 0xA0002000, 1024},
};

// Clock straps per reference clock: the selector in CHIP_CONFIG bits 12-13
// and the clock code (CLOCK_CODE bits 0-4) for each variant; -1: none.
struct ClockStrap {
  uint32_t hz;
  int selector;
  int code0;
  int code1;
};

// A code of -1 makes Init refuse the combination unless the caller gives a configuration or a
// clock code.
const ClockStrap CLOCK_STRAPS[] = {
    // reference clock  selector  code variant 0  code variant non-zero
    {13000000, 3, 0, 0},   {16369000, 0, 10, 7},  {16800000, 3, 11, 8},  {19200000, 3, 18, 13},
    {24553500, 1, 29, 21}, {26000000, 2, 31, 23}, {33600000, 3, -1, 30},
};

// Offsets in the 0x80010000 block that the chip decodes.
const uint16_t SYS_OFFSETS[] = {0x000, 0x004, 0x010, 0x014, 0x020, 0x02C, 0x048, 0x070,
                                0x074, 0x100, 0x200, 0x204, 0x208, 0x21C, 0x220};

const Family* FindFamily(uint8_t id) {
  for (const Family& f : FAMILIES)
    if (f.id == id) return &f;
  return nullptr;
}

const ClockStrap* FindStrap(uint32_t hz) {
  for (const ClockStrap& c : CLOCK_STRAPS)
    if (c.hz == hz) return &c;
  return nullptr;
}

// The 0x35 family has a code for 16 bits only (0x20), while the others encode 16 bits as 0x40. The
// result 0 stands for no memory and also for a width the family lacks.
uint16_t WidthCode(uint8_t family, int width) {
  if (family == 0x35) return width == 16 ? 1 << CS_WIDTH_SHIFT : 0;
  if (width == 8) return 1 << CS_WIDTH_SHIFT;
  if (width == 16) return 2 << CS_WIDTH_SHIFT;
  if (width == 32) return 3 << CS_WIDTH_SHIFT;
  return 0;
}

bool SysDecodes(uint32_t offset) {
  for (uint16_t o : SYS_OFFSETS)
    if (o == offset) return true;
  return false;
}

uint32_t Cs0ControlAddress(const State& s) {
  return s.family == 0x35 ? CS0_CONTROL_35 : CS0_CONTROL;
}

// The second set of pending words is chosen by the id23 value 0x21, which FAMILIES gives to family
// 0x22 alone; 0x20 and 0x23 use the 16-bit addresses.
bool PendingDecodes(const State& s, uint32_t address) {
  if (s.family == 0x30 || s.family == 0x35) return address == PENDING_FIQ32 || address == PENDING_IRQ32;
  if (s.id23 == 0x21) return address == PENDING2_FIQ || address == PENDING2_IRQ;
  return address == PENDING_FIQ16 || address == PENDING_IRQ16;
}

bool SynthLocked(const State& s) {
  return std::fabs(s.synthHz - SYNTH_TARGET_HZ) <= SYNTH_TOLERANCE_HZ;
}

uint32_t BootClockHz(const State& s) {
  return s.family == 0x23 ? DIVISOR_CLOCK_HZ : s.refHz;
}

// The message is kept after decoding and only a write to SSP_MODE or a power-up empties it. Bytes
// sent without that write are appended to the old message, which then fails the length check.
void SynthesizerLastByte(State& s, uint8_t byte) {
  s.synthMessage.push_back(byte);
  double hz = 0;
  s.synthHz = DecodeSynthesizer(s.synthMessage, VariantNonZero(s), s.refHz, &hz) ? hz : SYNTH_UNLOCKED_HZ;
}

void WriteSys(State& s, uint32_t address, uint32_t value) {
  if (address == CLOCK_SHIFT) s.clockShift = value & 0xFFFF;
  if (address == CLOCK_SELECT) {
    s.clockSelect = value & 0xFFFF;
    // Any write to CLOCK_SELECT counts as the switch-over, whatever its value; the 0x23 family has
    // none.
    s.switched = s.family != 0x23;
  }
  if (address == WATCHDOG_ENABLE && s.family == 0x23) {
    // The count comes from the plain storage, so a program has to write it before the enable. A
    // count of 0 becomes 1 because 0 ticks means stopped.
    uint32_t count = s.other[(WATCHDOG_COUNT - SYS_BASE) / 2];
    s.watchdogTicks = value & 1 ? (count ? count : 1) : 0;
  }
  // There is no range check, so the address must have passed Decodes: the highest offset, 0x220,
  // gives index 0x110 of 0x400.
  s.other[(address - SYS_BASE) / 2] = value & 0xFFFF;
}

// Identity, strap and clock-select reads come from their own fields, so a program's write to
// CHIP_CONFIG lands in the storage and does not change what it reads back.
uint32_t ReadSys(const State& s, uint32_t address, unsigned size) {
  switch (address) {
    case CHIP_CONFIG:
      return s.config;
    case CLOCK_CODE:
      return s.clockCode;
    case CHIP_ID_30:
      return size == 4 ? s.id30 : s.id30 & 0xFFFF;
    case CHIP_ID_23:
      return s.id23;
    case CLOCK_SELECT_35:
      return s.clockSelect;
    default:
      return s.other[(address - SYS_BASE) / 2];
  }
}

}  // namespace

bool Init(State& s, uint8_t family, uint32_t refHz, int config, int clockCode, int variant, uint32_t bootRomWord,
          int cs0Width, std::string* error) {
  const Family* f = FindFamily(family);
  if (!f) {
    *error = "unknown chip family (0x20, 0x22, 0x23, 0x30 or 0x35)";
    return false;
  }
  if (variant != 0 && variant != 1) {
    *error = "variant must be 0 or 1";
    return false;
  }
  // Width 0 is let through first because WidthCode returns 0 for it as well as for a width that is
  // not available.
  if (cs0Width != 0 && WidthCode(family, cs0Width) == 0) {
    *error = "this chip family has no such chip-select bus width";
    return false;
  }
  s = State();
  s.family = family;
  s.refHz = refHz;
  s.bootRomWord = bootRomWord ? bootRomWord : f->bootRomWord;
  s.id30 = f->id30;
  s.id23 = f->id23;
  s.windowStart = f->windowStart;
  s.windowSize = f->windowSize;
  // Only the 0x30 family has two variants; the others take the non-zero code whatever variant was
  // given.
  bool nonZero = family != 0x30 || variant != 0;
  const ClockStrap* strap = FindStrap(refHz);
  int code = strap ? (nonZero ? strap->code1 : strap->code0) : -1;
  int selector = strap ? strap->selector : 3;
  if (config < 0 && selector == 3 && code < 0 && clockCode < 0) {
    *error = "no clock strap gives this reference clock for this variant; give --config and --clock-code";
    return false;
  }
  // For family 0x30 at 26 MHz with variant 1, selector 2 and bit 6 give 0x2040, and the clock code
  // is 23.
  s.config = config >= 0 ? config : (selector << 12) | (variant << 6);
  s.clockCode = clockCode >= 0 ? clockCode : (code >= 0 ? code : 0);
  // Comes last because it needs the family, reference clock and window size set above.
  PowerUp(s, cs0Width);
  return true;
}

void EnterBootRom(State& s) {
  s.switched = false;
  s.clockSelect = 0;
  s.clockShift = 0;
  s.synthHz = SYNTH_UNLOCKED_HZ;
  uint32_t boot = BootClockHz(s);
  // Adding half the speed rounds to the nearest divisor: 49107000 / 38400 is 1278.8 and gives
  // 1279, while 26 MHz gives 677.
  s.uartDivisor = (boot + LOADER_SPEED / 2) / LOADER_SPEED;
}

// Identity, configuration and clock code are left alone, since they are straps and survive a loss
// of power.
void PowerUp(State& s, int cs0Width) {
  for (uint16_t& v : s.other) v = 0;
  s.watchdogTicks = 0;
  for (uint16_t& c : s.csConfig) c = 0;
  s.csConfig[0] = WidthCode(s.family, cs0Width);
  s.csEnable = 1;
  s.synthMessage.clear();
  s.window.assign(s.windowSize, 0);
  EnterBootRom(s);
}

bool Decodes(const State& s, uint32_t address) {
  if (address >= SYS_BASE && address < SYS_BASE + BLOCK_SIZE) return SysDecodes(address - SYS_BASE);
  if (address == SSP_DATA || address == SSP_LAST || address == SSP_MODE) return true;
  if (address >= CS_BASE && address < CS_BASE + BLOCK_SIZE) {
    uint32_t offset = address - CS_BASE;
    // Eight configuration registers lie at offsets 0x00 to 0x1C, and the CS0 control register is
    // at 0x3C or, on the 0x35 family, 0x18.
    return address == Cs0ControlAddress(s) || (offset < 0x20 && offset % 4 == 0);
  }
  if (address >= WINDOW_BASE && address < WINDOW_BASE + WINDOW_BLOCK_SIZE)
    return address >= s.windowStart && address < s.windowStart + s.windowSize;
  return PendingDecodes(s, address);
}

uint32_t Read(State& s, uint32_t address, unsigned size) {
  if (address >= SYS_BASE && address < SYS_BASE + BLOCK_SIZE) return ReadSys(s, address, size);
  // Has to come before the array access: offset 0x18 would otherwise read csConfig[6] on the 0x35
  // family, and 0x3C would index past the eight entries on the others.
  if (address == Cs0ControlAddress(s)) return s.csEnable;
  if (address >= CS_BASE && address < CS_BASE + BLOCK_SIZE) return s.csConfig[(address - CS_BASE) / 4];
  if (address >= WINDOW_BASE && address < WINDOW_BASE + WINDOW_BLOCK_SIZE) {
    uint32_t v = 0;
    // The unsigned subtraction also rejects addresses below the window, as they wrap to large
    // values. Bytes are little-endian, and those past the window's end read as 0.
    for (unsigned i = 0; i < size && address - s.windowStart + i < s.windowSize; i++)
      v |= uint32_t(s.window[address - s.windowStart + i]) << (8 * i);
    return v;
  }
  return 0;  // synthesizer port (write-only) and pending words: nothing pending
}

// Writes to the pending words match no case and have no effect.
void Write(State& s, uint32_t address, unsigned size, uint32_t value) {
  if (address >= SYS_BASE && address < SYS_BASE + BLOCK_SIZE) return WriteSys(s, address, value);
  if (address == SSP_MODE) return s.synthMessage.clear();
  if (address == SSP_DATA) return s.synthMessage.push_back(value & 0xFF);
  if (address == SSP_LAST) return SynthesizerLastByte(s, value & 0xFF);
  if (address == Cs0ControlAddress(s)) {
    s.csEnable = value & 0xFFFF;
    return;
  }
  if (address >= CS_BASE && address < CS_BASE + BLOCK_SIZE) {
    s.csConfig[(address - CS_BASE) / 4] = value & 0xFFFF;
    return;
  }
  if (address >= WINDOW_BASE && address < WINDOW_BASE + WINDOW_BLOCK_SIZE) {
    for (unsigned i = 0; i < size && address - s.windowStart + i < s.windowSize; i++)
      s.window[address - s.windowStart + i] = (value >> (8 * i)) & 0xFF;
  }
}

uint32_t SystemClockHz(const State& s) {
  if (s.family == 0x23) return DIVISOR_CLOCK_HZ;
  if (!s.switched) return s.refHz;
  if ((s.clockSelect >> 4) == 0) return SLOW_CLOCK_HZ;
  // Within the tolerance the exact divisor clock is reported, so small synthesizer errors do not
  // shift the timing. An invalid message leaves 1 GHz / 32, which is 31.25 MHz.
  return SynthLocked(s) ? DIVISOR_CLOCK_HZ : uint32_t(s.synthHz / 32);
}

// The shift comes from CLOCK_SHIFT, except on the 0x30 and 0x35 families, which take it from
// CLOCK_SELECT. On 0x30, the value 0x12 gives shift 1, so half the system clock. The result is at
// least 1, so callers can divide by it.
uint32_t CpuClockHz(const State& s) {
  unsigned shift = s.clockShift & 7;
  if (s.family == 0x30) shift = (s.clockSelect >> 1) & 7;
  if (s.family == 0x35) shift = (s.clockSelect >> 1) & 1;
  uint32_t hz = SystemClockHz(s) >> shift;
  return hz ? hz : 1;
}

// The divisor stays put when the clock changes, so the baud rate moves with it: 677 gives 38404 at
// 26 MHz but 72536 at 49.107 MHz.
uint32_t UartBaud(const State& s) {
  return s.uartDivisor ? SystemClockHz(s) / s.uartDivisor : 0;
}

// Reads bit 6 of the configuration, so on the 0x30 family a configuration given to Init overrides
// its variant argument here.
bool VariantNonZero(const State& s) {
  return s.family != 0x30 || ((s.config >> 6) & 1) != 0;
}

// Variant 0 (7 bytes): a 40-bit field of 3 zero bits, a 24-bit fraction F,
// an 8-bit whole value W and the bits 00011, then 0x27 0xDD; output
// ref x (W + 3 + F / 2^24). Variant non-zero (8 bytes): 03 CF 10 38, then
// the 32-bit value (M << 15) | (R << 10) | 0x3A0; output ref x M / R.
bool DecodeSynthesizer(const std::vector<uint8_t>& m, bool variantNonZero, uint32_t refHz, double* hz) {
  if (!variantNonZero) {
    if (m.size() != 7 || m[5] != 0x27 || m[6] != 0xDD) return false;
    uint64_t field = 0;
    for (int i = 0; i < 5; i++) field = (field << 8) | m[i];
    // The five bytes hold, from the top, 3 zero bits, F, W and 00011. At 26 MHz the target output
    // needs a factor of about 60.44, so W is 57 and F about 0.44 x 2^24.
    if ((field >> 37) != 0 || (field & 0x1F) != 0x03) return false;
    uint32_t whole = (field >> 5) & 0xFF;
    uint32_t fraction = (field >> 13) & 0xFFFFFF;
    *hz = double(refHz) * (whole + 3 + fraction / 16777216.0);
    return true;
  }
  if (m.size() != 8 || m[0] != 0x03 || m[1] != 0xCF || m[2] != 0x10 || m[3] != 0x38) return false;
  uint32_t v = (uint32_t(m[4]) << 24) | (m[5] << 16) | (m[6] << 8) | m[7];
  uint32_t multiplier = (v >> 15) & 0x7FF;
  uint32_t divider = (v >> 10) & 0x1F;
  // M has 11 bits from bit 15, so bits 26 and up must be zero. A zero R is refused before the
  // division. At 24553500 Hz, M = 64 and R = 1 make 0x002007A0 and hit the target exactly.
  if ((v >> 26) != 0 || (v & 0x3FF) != 0x3A0 || divider == 0) return false;
  *hz = double(refHz) * multiplier / divider;
  return true;
}

// cs must be 0 to 7. PowerUp leaves this bit clear, since WidthCode sets only bits 5 and 6, so a
// program must set it before writes are allowed.
bool ChipSelectWritable(const State& s, int cs) {
  return (s.csConfig[cs] & CS_WRITE_ENABLE) != 0;
}

}  // namespace ChipRegs
