// Identification, the flash state and the flash-access bracket.
#include "target/agent/flash_identify.h"

#include "target/agent/chip_family.h"
#include "target/agent/ram_code.h"
#include "target/agent/runtime.h"
#include "target/common/regs.h"

FlashStateRecord FlashState;
FlashPart CurrentRecord;

namespace {

using Regs::Reg16;

constexpr uint16_t CS0_CONTROL_BIT = 0x0001;
constexpr uint16_t CS_WRITE_ENABLE = 0x0010;
constexpr uint16_t CS_WIDTH_MASK = 0x0060;
constexpr uint32_t CS_WIDTH_SHIFT = 5;
constexpr uint16_t CS_WIDTH_BIT5 = 0x0020;

constexpr uint32_t OFFSET_ALIGN = 0x20000;
constexpr uint32_t INTERRUPT_BITS = 0xC0;
constexpr uint32_t FIQ_BIT = 0x40;
constexpr uint32_t IRQ_BIT = 0x80;
constexpr uint32_t STATUS_INTERRUPT_MASK = 0xC0;
constexpr uint32_t MAX_CHIP_SELECT = 7;
constexpr uint32_t NO_IDS_ZERO = 0;
constexpr uint32_t NO_IDS_ONES = 0xFFFF;

FlashPart PrivateRecord;
FlashRegion PrivateRegions[FLASH_REGION_CAPACITY];

inline volatile uint16_t& ChipSelectConfig(uint32_t chipSelect) {
  return Reg16(Regs::CS_CONFIG_BASE + 4 * chipSelect);
}

// Called only once identification has found the family.
inline uint32_t Cs0ControlRegister() {
  return ChipFamily::Current()->cs0Control;
}

// Copies block to byte offset at of the code area; false when it would
// not fit. Entry points of the copy are found with Entry.
bool InstallBlock(const uint8_t* start, const uint8_t* end, uint32_t at) {
  uint32_t size = uint32_t(end - start);
  if (at + size > RAM_CODE_AREA_SIZE) return false;
  CopyBytes(reinterpret_cast<uint8_t*>(FlashState.codeArea) + at, start, size);
  return true;
}

// The address in the code area of routine, a function of the block that
// starts at start and was copied to byte offset at.
template <typename Routine>
Routine Entry(Routine routine, const uint8_t* start, uint32_t at) {
  uint32_t image = reinterpret_cast<uint32_t>(routine);
  uint32_t area = reinterpret_cast<uint32_t>(FlashState.codeArea) + at;
  return reinterpret_cast<Routine>(area + (image - reinterpret_cast<uint32_t>(start)));
}

// Byte offset behind the common block, where the other blocks go.
uint32_t AlgorithmOffset() {
  return (uint32_t(__ramcode_common_end - __ramcode_common_start) + 3) & ~3u;
}

bool InstallCommonBlock(ChipFamily::PendingWords pending) {
  const uint8_t* s = __ramcode_common_start;
  if (!InstallBlock(s, __ramcode_common_end, 0)) return false;
  FlashState.zeroFill = Entry(&RamZeroFill, s, 0);
  FlashState.statusRead = Entry(&RamStatusRead, s, 0);
  FlashState.statusWrite = Entry(&RamStatusWrite, s, 0);
  FlashState.delay = Entry(&RamDelay, s, 0);
  if (pending == ChipFamily::PENDING_32) {
    FlashState.fiqPending = Entry(&RamFiqPending32, s, 0);
    FlashState.irqPending = Entry(&RamIrqPending32, s, 0);
  } else if (pending == ChipFamily::PENDING_ALT) {
    FlashState.fiqPending = Entry(&RamFiqPendingAlt, s, 0);
    FlashState.irqPending = Entry(&RamIrqPendingAlt, s, 0);
  } else {
    FlashState.fiqPending = Entry(&RamFiqPending16, s, 0);
    FlashState.irqPending = Entry(&RamIrqPending16, s, 0);
  }
  return true;
}

bool InstallIdRead() {
  uint32_t at = AlgorithmOffset();
  if (FlashState.busWidth == 16) {
    if (!InstallBlock(__ramcode_idread16_start, __ramcode_idread16_end, at)) return false;
    FlashState.idRead = Entry(&RamIdRead16, __ramcode_idread16_start, at);
  } else {
    if (!InstallBlock(__ramcode_idread32_start, __ramcode_idread32_end, at)) return false;
    FlashState.idRead = Entry(&RamIdRead32, __ramcode_idread32_start, at);
  }
  return true;
}

// Installs the program and erase routines (and the lock routines for parts
// with lock handling) for the bus width and command set.
bool InstallAlgorithm(uint8_t commandSet) {
  uint32_t at = AlgorithmOffset();
  bool wide = FlashState.busWidth == 32;
  if (commandSet == COMMAND_SET_UNLOCK) {
    const uint8_t* s = wide ? __ramcode_unlock32_start : __ramcode_unlock16_start;
    const uint8_t* e = wide ? __ramcode_unlock32_end : __ramcode_unlock16_end;
    if (!InstallBlock(s, e, at)) return false;
    FlashState.program = Entry(wide ? &UnlockProgram32 : &UnlockProgram16, s, at);
    FlashState.erase = Entry(wide ? &UnlockErase32 : &UnlockErase16, s, at);
    FlashState.wordsBegin = Entry(wide ? &UnlockWordsBegin32 : &UnlockWordsBegin16, s, at);
    FlashState.wordStart = Entry(wide ? &UnlockWordStart32 : &UnlockWordStart16, s, at);
    FlashState.wordPoll = Entry(wide ? &UnlockWordPoll32 : &UnlockWordPoll16, s, at);
    FlashState.wordsEnd = Entry(wide ? &UnlockWordsEnd32 : &UnlockWordsEnd16, s, at);
    return true;
  }
  const uint8_t* s = wide ? __ramcode_status32_start : __ramcode_status16_start;
  const uint8_t* e = wide ? __ramcode_status32_end : __ramcode_status16_end;
  if (!InstallBlock(s, e, at)) return false;
  FlashState.program = Entry(wide ? &StatusProgram32 : &StatusProgram16, s, at);
  FlashState.erase = Entry(wide ? &StatusErase32 : &StatusErase16, s, at);
  FlashState.wordStart = nullptr;  // streams program through the program routine
  if (FlashState.lockHandling) {
    FlashState.lockStatus = Entry(wide ? &StatusLockStatus32 : &StatusLockStatus16, s, at);
    FlashState.lockSet = Entry(wide ? &StatusLockSet32 : &StatusLockSet16, s, at);
  }
  return true;
}

// A mask byte as the host sends it: -1 stands for both interrupts. False
// for anything else outside 0..3.
bool DecodeMask(int8_t value, uint32_t* mask) {
  if (value == -1) value = 3;
  if (value < 0 || value > 3) return false;
  *mask = uint32_t(value);
  return true;
}

uint32_t RegionBytes(const FlashRegion& r) {
  return r.sectorCount * r.sectorSize;
}

// True when the regions' bytes add up to exactly size, each product and
// the sum taken without wrap-around.
bool RegionsCover(const FlashRegion* regions, uint32_t count, uint32_t size) {
  uint32_t left = size;
  for (uint32_t i = 0; i < count; ++i) {
    const FlashRegion& r = regions[i];
    if (r.sectorSize != 0 && r.sectorCount > left / r.sectorSize) return false;
    left -= RegionBytes(r);
  }
  return left == 0;
}

// Probes the ids at the flash base. 0 with one chip's maker and device
// when the ids are usable, else FLASH_ERR_NO_FLASH.
uint32_t ProbeIds(uint16_t* maker, uint16_t* device) {
  uint32_t m, v;
  BeginFlashAccess();
  FlashState.idRead(&m, &v);
  EndFlashAccess(false);
  if (FlashState.busWidth == 32 && ((m >> 16) != (m & 0xFFFF) || (v >> 16) != (v & 0xFFFF))) {
    return FLASH_ERR_NO_FLASH;
  }
  *maker = uint16_t(m);
  *device = uint16_t(v);
  if (*maker == NO_IDS_ZERO && *device == NO_IDS_ZERO) return FLASH_ERR_NO_FLASH;
  if (*maker == NO_IDS_ONES && *device == NO_IDS_ONES) return FLASH_ERR_NO_FLASH;
  return FLASH_OK;
}

const FlashPart* FindPart(uint16_t maker, uint16_t device) {
  for (uint32_t i = 0; i < FlashCatalogueCount; ++i) {
    const FlashPart& p = FlashCatalogue[i];
    if (p.deviceId == device && p.makerId == maker) return &p;
  }
  return nullptr;
}

// The host's description, copied with its regions so that a later request
// cannot change the part in use. 0, or why it is refused.
uint32_t TakeDefinition(uint16_t maker, uint16_t device, const FlashPart** part) {
  const FlashPart& r = CurrentRecord;
  bool knownSet = r.commandSet == COMMAND_SET_UNLOCK || r.commandSet == COMMAND_SET_STATUS;
  bool lockWithoutRoutines = r.commandSet == COMMAND_SET_UNLOCK && (r.flags & PART_BLOCK_LOCK);
  if (r.regionCount > FLASH_REGION_CAPACITY || !RegionsCover(r.regions, r.regionCount, r.size) || !knownSet ||
      lockWithoutRoutines) {
    return FLASH_ERR_BAD_DEFINITION;
  }
  if (r.deviceId != device || r.makerId != maker) return FLASH_ERR_ID_MISMATCH;
  PrivateRecord = r;
  CopyBytes(reinterpret_cast<uint8_t*>(PrivateRegions), reinterpret_cast<const uint8_t*>(r.regions),
            r.regionCount * sizeof(FlashRegion));
  PrivateRecord.regions = PrivateRegions;
  *part = &PrivateRecord;
  return FLASH_OK;
}

// Sets up FlashState for the chip select and probes it; with catalogue
// true the part is looked up, otherwise CurrentRecord describes it.
uint32_t Identify(uint32_t chipSelect, uint32_t offset, int8_t keepOpenMask, int8_t suspendMask, bool catalogue,
                  IdentifyResult* result) {
  const ChipFamily::Record* family = ChipFamily::Current();
  if (!family) return FLASH_ERR_CHIP;
  FlashState.windowAddress = family->windowAddress;
  FlashState.windowSize = family->windowSize;
  if (chipSelect > MAX_CHIP_SELECT) return FLASH_ERR_CHIP_SELECT;
  FlashState.chipSelect = uint8_t(chipSelect);

  uint32_t suspend, keepOpen;
  if (!DecodeMask(suspendMask, &suspend) || !DecodeMask(keepOpenMask, &keepOpen)) {
    return FLASH_ERR_MASK;
  }
  if (suspend & keepOpen) return FLASH_ERR_MASK;
  FlashState.suspendMask = suspend;
  FlashState.interruptBits = INTERRUPT_BITS;
  if (keepOpen & 1) FlashState.interruptBits = IRQ_BIT;
  if (keepOpen & 2) FlashState.interruptBits &= ~IRQ_BIT;

  uint32_t width = ChipSelectWidth(chipSelect);
  if (width != 16 && width != 32) return FLASH_ERR_BUS_WIDTH;
  FlashState.busWidth = uint8_t(width);
  result->interleave = Interleave();

  // The flash lies inside the chip select's window: a larger offset would
  // put the flash base on another chip select or outside the memory map.
  if (offset % OFFSET_ALIGN != 0 || offset >= FLASH_WINDOW_SIZE) return FLASH_ERR_RANGE;
  FlashState.flashBase = FLASH_WINDOW_BASE + (chipSelect << 24) + offset;

  if (!InstallCommonBlock(family->pending) || !InstallIdRead()) return FLASH_ERR_CODE_SPACE;
  uint16_t maker, device;
  uint32_t status = ProbeIds(&maker, &device);
  if (status != FLASH_OK) return status;

  const FlashPart* part;
  if (catalogue) {
    part = FindPart(maker, device);
    if (!part) {
      CurrentRecord.deviceId = device;
      CurrentRecord.makerId = maker;
      return FLASH_ERR_UNKNOWN_PART;
    }
  } else {
    status = TakeDefinition(maker, device, &part);
    if (status != FLASH_OK) return status;
  }

  // So does its end, so that every range the operations accept stays there.
  if (part->size > (FLASH_WINDOW_SIZE - offset) / Interleave()) return FLASH_ERR_RANGE;

  uint32_t sectors = 0;
  for (uint32_t i = 0; i < part->regionCount; ++i) sectors += part->regions[i].sectorCount;
  FlashState.sectorCount = sectors;
  FlashState.flashSize = part->size * Interleave();
  FlashState.part = part;
  FlashState.lockHandling = (part->flags & PART_BLOCK_LOCK) ? 1 : 0;
  FlashState.dq5Check = (part->flags & PART_NO_DQ5) ? 0 : 1;
  FlashState.waitReady = (part->flags & PART_WAIT_READY) ? 1 : 0;
  FlashState.bypass = (part->commandSet == COMMAND_SET_UNLOCK && part->unlockBypass) ? 1 : 0;
  if (!InstallAlgorithm(part->commandSet)) return FLASH_ERR_CODE_SPACE;
  FlashState.programChunk = BusBytes();
  result->eraseSuspend = (part->flags & PART_ERASE_SUSPEND) ? 1 : 0;
  if (!result->eraseSuspend) FlashState.suspendMask = 0;
  if (catalogue) CurrentRecord = *part;
  FlashState.identified = 1;
  return FLASH_OK;
}

IdentifyResult RunIdentify(uint32_t chipSelect, uint32_t offset, int8_t keepOpenMask, int8_t suspendMask,
                           bool catalogue) {
  IdentifyResult result = {FLASH_ERR_IN_USE, 0, 0};
  if (FlashState.identified || FlashState.busy) return result;
  FlashState.busy = 1;
  result.status = Identify(chipSelect, offset, keepOpenMask, suspendMask, catalogue, &result);
  if (result.status != FLASH_OK) result.eraseSuspend = 0;
  FlashState.busy = 0;
  return result;
}

}  // namespace

IdentifyResult IdentifyFlash(uint32_t chipSelect, uint32_t offset, int8_t keepOpenMask, int8_t suspendMask) {
  return RunIdentify(chipSelect, offset, keepOpenMask, suspendMask, true);
}

IdentifyResult DefineFlash(uint32_t chipSelect, uint32_t offset, int8_t keepOpenMask, int8_t suspendMask) {
  return RunIdentify(chipSelect, offset, keepOpenMask, suspendMask, false);
}

uint32_t ReleaseFlash() {
  FlashState.identified = 0;
  return FLASH_OK;
}

uint32_t FlashReady() {
  return FlashState.identified ? FLASH_OK : FLASH_ERR_NOT_IDENTIFIED;
}

uint32_t FlashSize(uint32_t* size) {
  *size = FlashState.flashSize;
  return FlashReady();
}

uint32_t SectorCount(uint32_t* count) {
  *count = FlashState.sectorCount;
  return FlashReady();
}

uint32_t SectorInfo(uint32_t index, uint32_t* offset, uint32_t* size) {
  *offset = 0;
  *size = 0;
  if (uint32_t status = FlashReady()) return status;
  if (index >= FlashState.sectorCount) return FLASH_ERR_SECTOR_INDEX;
  uint32_t m = Interleave();
  uint32_t first = 0, start = 0;
  const FlashPart& part = *FlashState.part;
  for (uint32_t i = 0; i < part.regionCount; ++i) {
    const FlashRegion& r = part.regions[i];
    if (index - first < r.sectorCount) {
      *offset = ((index - first) * r.sectorSize + start) * m;
      *size = r.sectorSize * m;
      return FLASH_OK;
    }
    first += r.sectorCount;
    start += RegionBytes(r);
  }
  return FLASH_ERR_SECTOR_INDEX;
}

uint32_t ChipSelectWidth(uint32_t chipSelect) {
  uint16_t config = ChipSelectConfig(chipSelect);
  if (ChipFamily::Current()->width == ChipFamily::WIDTH_BIT5) return (config & CS_WIDTH_BIT5) ? 16 : 8;
  static const uint8_t WIDTHS[4] = {0, 8, 16, 32};
  return WIDTHS[(config & CS_WIDTH_MASK) >> CS_WIDTH_SHIFT];
}

// Masks the interrupts the host did not keep open, clears the chip select 0
// control bit and opens the chip select for writes, noting what it changed.
void BeginFlashAccess() {
  uint32_t s = FlashState.statusRead();
  FlashState.savedStatus = s;
  FlashState.statusWrite((s & ~STATUS_INTERRUPT_MASK) | FlashState.interruptBits);
  FlashState.cs0BitWasSet = 0;
  if (FlashState.chipSelect == 0 && (Reg16(Cs0ControlRegister()) & CS0_CONTROL_BIT)) {
    FlashState.cs0BitWasSet = 1;
    Reg16(Cs0ControlRegister()) = 0;
  }
  volatile uint16_t& config = ChipSelectConfig(FlashState.chipSelect);
  FlashState.writeEnableWasClear = 0;
  if (!(config & CS_WRITE_ENABLE)) {
    FlashState.writeEnableWasClear = 1;
    config = config | CS_WRITE_ENABLE;
  }
}

// Undoes BeginFlashAccess; after a change of the flash content on chip
// select 0 the window is zeroed before the control bit is set again.
void EndFlashAccess(bool changed) {
  if (FlashState.cs0BitWasSet) {
    if (changed) FlashState.zeroFill(FlashState.windowAddress, FlashState.windowSize);
    Reg16(Cs0ControlRegister()) = CS0_CONTROL_BIT;
  }
  if (FlashState.writeEnableWasClear) {
    volatile uint16_t& config = ChipSelectConfig(FlashState.chipSelect);
    config = config & ~CS_WRITE_ENABLE;
  }
  FlashState.statusWrite(FlashState.savedStatus);
}
