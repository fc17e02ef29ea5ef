// The chip-select bus of the NOR flash model: one x16 device on a 16-bit
// bus or two side by side on a 32-bit bus, or ordinary RAM, nothing, or a
// device that ignores every command.
#include <algorithm>

#include "sim/flash/flash_device.h"

namespace NorFlash {

namespace {

int DeviceCount(const Bus& bus) {
  return bus.devices[1] ? 2 : (bus.devices[0] ? 1 : 0);
}

uint32_t SizeMask(int size) {
  return size >= 4 ? 0xFFFFFFFF : (1u << (size * 8)) - 1;
}

uint32_t RamRead(const Bus& bus, uint32_t offset, int size) {
  uint32_t v = 0;
  uint32_t mask = bus.ram.size() - 1;
  for (int i = 0; i < size; i++) v |= uint32_t(bus.ram[(offset + i) & mask]) << (8 * i);
  return v;
}

void RamWrite(Bus& bus, uint32_t offset, int size, uint32_t value) {
  uint32_t mask = bus.ram.size() - 1;
  for (int i = 0; i < size; i++) bus.ram[(offset + i) & mask] = uint8_t(value >> (8 * i));
}

// A byte store drives its byte on every lane, as the ARM7 bus does, so an
// x16 device sees the byte in both halves of its data cycle.
uint16_t Lanes16(uint32_t value, int size) {
  return size == 1 ? uint16_t((value & 0xFF) * 0x0101) : uint16_t(value);
}

}  // namespace

bool BusInit(Bus& bus, const std::string& part, int width, const std::string& secondPart, std::string* error) {
  for (std::unique_ptr<Device>& d : bus.devices) d.reset();
  bus.ram.clear();
  bus.kind = BusKind::None;
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (width != 16 && width != 32) return fail("bus width must be 16 or 32");
  bool special = part == "ram" || part == "none" || part == "dead";
  if (!secondPart.empty() && (width != 32 || special)) {
    return fail("a second part needs two flash devices on a 32-bit bus");
  }
  const Part* first = special ? nullptr : FindPart(part);
  const Part* second = secondPart.empty() ? first : FindPart(secondPart);
  if (!special && first == nullptr) return fail("unknown flash part " + part);
  if (!special && second == nullptr) return fail("unknown flash part " + secondPart);
  bus.width = width;
  if (special) {
    bus.kind = part == "ram" ? BusKind::Ram : part == "dead" ? BusKind::Dead : BusKind::None;
    if (bus.kind != BusKind::None) bus.ram.assign(RAM_BUS_SIZE, part == "dead" ? 0xFF : 0x00);
    return true;
  }
  bus.kind = BusKind::Flash;
  bus.devices[0] = NewDevice(first);
  if (width == 32) bus.devices[1] = NewDevice(second);
  return true;
}

Bus::Bus() = default;
Bus::~Bus() = default;

uint32_t BusSize(const Bus& bus) {
  switch (bus.kind) {
    case BusKind::Ram:
    case BusKind::Dead:
      return bus.ram.size();
    case BusKind::None:
      return 0;
    case BusKind::Flash:
      break;
  }
  uint32_t size = bus.devices[0]->part->size;
  if (bus.devices[1]) size = 2 * std::max(size, bus.devices[1]->part->size);
  return size;
}

// On a 16-bit bus a word access is two halfword cycles to consecutive words;
// on a 32-bit bus a halfword or byte access reaches only the device it covers.
uint32_t BusRead(Bus& bus, uint32_t offset, int size, uint64_t nowNs) {
  if (bus.kind == BusKind::None) return OPEN_BUS & SizeMask(size);
  if (bus.kind != BusKind::Flash) return RamRead(bus, offset, size);
  uint32_t v;
  if (bus.width == 16) {
    uint32_t word = offset >> 1;
    if (size == 4) {
      word &= ~1u;
      v = ReadDevice(*bus.devices[0], word, nowNs);
      return v | uint32_t(ReadDevice(*bus.devices[0], word + 1, nowNs)) << 16;
    }
    v = ReadDevice(*bus.devices[0], word, nowNs);
    return size == 1 ? (v >> (8 * (offset & 1))) & 0xFF : v;
  }
  uint32_t word = offset >> 2;
  if (size == 4) {
    v = ReadDevice(*bus.devices[0], word, nowNs);
    return v | uint32_t(ReadDevice(*bus.devices[1], word, nowNs)) << 16;
  }
  v = ReadDevice(*bus.devices[(offset >> 1) & 1], word, nowNs);
  return size == 1 ? (v >> (8 * (offset & 1))) & 0xFF : v;
}

void BusWrite(Bus& bus, uint32_t offset, int size, uint32_t value, uint64_t nowNs) {
  if (bus.kind == BusKind::Ram) RamWrite(bus, offset, size, value);
  if (bus.kind != BusKind::Flash) return;
  if (bus.width == 16) {
    uint32_t word = offset >> 1;
    if (size == 4) {
      word &= ~1u;
      WriteDevice(*bus.devices[0], word, uint16_t(value), nowNs);
      WriteDevice(*bus.devices[0], word + 1, uint16_t(value >> 16), nowNs);
      return;
    }
    WriteDevice(*bus.devices[0], word, Lanes16(value, size), nowNs);
    return;
  }
  uint32_t word = offset >> 2;
  if (size == 4) {
    WriteDevice(*bus.devices[0], word, uint16_t(value), nowNs);
    WriteDevice(*bus.devices[1], word, uint16_t(value >> 16), nowNs);
    return;
  }
  WriteDevice(*bus.devices[(offset >> 1) & 1], word, Lanes16(value, size), nowNs);
}

// A window that has closed, a suspend that is due or an operation that has
// run its time are reported even when their time has passed: they are
// settled at the next access. An erase held in wall-clock time keeps
// reporting its (past) virtual end, so the caller cannot skip ahead of it.
uint64_t BusProgramBusyNs(const Bus& bus) {
  return DeviceCount(bus) > 0 ? bus.devices[0]->programBusyNs : 0;
}

uint64_t BusNextEventNs(const Bus& bus) {
  uint64_t next = 0;
  for (int i = 0; i < DeviceCount(bus); i++) {
    const Job& j = bus.devices[i]->job;
    if (j.kind == JOB_NONE || j.phase == PHASE_FAILED) continue;
    for (uint64_t t : {j.endNs, j.suspendNs}) {
      if (t != 0 && (next == 0 || t < next)) next = t;
    }
  }
  return next;
}

std::vector<uint8_t> BusContent(const Bus& bus) {
  if (bus.kind != BusKind::Flash) return bus.ram;
  uint32_t size = BusSize(bus);
  std::vector<uint8_t> out(size);
  int devices = DeviceCount(bus);
  uint32_t step = 2 * devices;
  for (uint32_t at = 0; at < size; at += 2) {
    const Device& c = *bus.devices[(at / 2) % devices];
    uint16_t v = c.array[(at / step) & c.wordMask];
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
  }
  return out;
}

void BusLoad(Bus& bus, const std::vector<uint8_t>& content) {
  if (bus.kind != BusKind::Flash) {
    if (bus.kind != BusKind::None) {
      std::copy_n(content.begin(), std::min(content.size(), bus.ram.size()), bus.ram.begin());
    }
    return;
  }
  int devices = DeviceCount(bus);
  uint32_t step = 2 * devices;
  uint32_t size = std::min<uint32_t>(BusSize(bus), content.size() & ~1u);
  for (uint32_t at = 0; at < size; at += 2) {
    Device& c = *bus.devices[(at / 2) % devices];
    uint32_t word = at / step;
    if (word < c.array.size()) c.array[word] = uint16_t(content[at] | content[at + 1] << 8);
  }
  for (int i = 0; i < devices; i++) ApplyStuck(*bus.devices[i]);
}

void BusSetFaults(Bus& bus, int deviceIndex, const DeviceFaults& faults) {
  if (deviceIndex < 0 || deviceIndex >= DeviceCount(bus)) return;
  bus.devices[deviceIndex]->faults = faults;
  ApplyStuck(*bus.devices[deviceIndex]);
}

const char* BusPowerCycle(Bus& bus, uint64_t nowNs, uint64_t seed) {
  const char* cut = nullptr;
  for (int i = 0; i < DeviceCount(bus); i++) {
    switch (PowerLoss(*bus.devices[i], nowNs, seed + uint64_t(i))) {
      case JOB_PROGRAM:
        cut = "a word program";
        break;
      case JOB_ERASE:
        cut = "a sector erase";
        break;
      case JOB_CHIP_ERASE:
        cut = "a chip erase";
        break;
      default:
        break;
    }
  }
  return cut;
}

bool BusSetSectorProtection(Bus& bus, int deviceIndex, uint32_t sector, bool on) {
  if (deviceIndex < 0 || deviceIndex >= DeviceCount(bus)) return false;
  Device& c = *bus.devices[deviceIndex];
  if (c.statusRegister || sector >= c.guard.size()) return false;
  c.guard[sector] = on ? GUARD_LOCKED : 0;
  return true;
}

bool BusLocate(const Bus& bus, uint32_t offset, int* deviceIndex, uint32_t* word) {
  if (bus.kind != BusKind::Flash) return false;
  int index = bus.width == 32 ? (offset >> 1) & 1 : 0;
  *deviceIndex = index;
  *word = (bus.width == 32 ? offset >> 2 : offset >> 1) & bus.devices[index]->wordMask;
  return true;
}

const Part* BusPart(const Bus& bus, int deviceIndex) {
  if (deviceIndex < 0 || deviceIndex >= DeviceCount(bus)) return nullptr;
  return bus.devices[deviceIndex]->part;
}

}  // namespace NorFlash
