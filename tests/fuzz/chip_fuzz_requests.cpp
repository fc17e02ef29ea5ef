// The hostile requests the fuzzer draws: loader commands with fields at and
// past their limits, frames that lie, and agent requests aimed at the
// edges of the identified part, cut short, extended or bit-flipped.
#include <algorithm>

#include "link/clock_setup.h"
#include "sim/harness/host_line.h"
#include "tests/fuzz/chip_fuzz_session.h"

namespace ChipFuzz {

namespace {

uint32_t Offset() {
  uint32_t size = S.model.identified ? S.model.flashSize : RealPart()->size * uint32_t(S.config.busWidth / 16);
  switch (Below(4)) {
    case 0:
      return Pick({0u, 1u, 2u, 3u, size - 1, size, size + 1, size - 2, size - 32, size - 1024, 0x7FFFFFFFu, 0x80000000u,
                   0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFC00u, WINDOW_SIZE, AnyWord()});
    case 1: {
      uint32_t start = 0, z = 0;
      return SectorAt(Below(size), &start, &z) ? start : 0;
    }
    default:
      return Below(size) & ~Pick({0u, 1u, 3u, 31u});
  }
}

uint32_t Count(uint32_t offset, bool big) {
  uint32_t size = S.model.flashSize;
  uint32_t left = offset <= size ? size - offset : 0;
  if (OneIn(3))
    return Pick({0u, 1u, 2u, 3u, 4u, 5u, 31u, 32u, 33u, 64u, 1023u, 1024u, 1025u, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u,
                 left, left + 1, AnyWord()});
  if (big && OneIn(8)) return Below(left + 1);
  return Below(Pick({8u, 64u, 300u, 1025u}));
}

Bytes DataRequest(uint8_t tag) {
  uint32_t offset = Offset(), count = Count(offset, false);
  Bytes p = Words(tag, {offset, count});
  uint32_t carried = OneIn(6) ? Pick({0u, count - 1, count + 1, Below(1030)}) : count;
  carried = std::min(carried, FLASH_DATA_MAX + 4);
  uint8_t fill = uint8_t(Pick({0x00u, 0xFFu, 0x55u, AnyWord()}));
  bool random = OneIn(2);
  for (uint32_t i = 0; i < carried; ++i) p.push_back(random ? uint8_t(AnyWord()) : fill);
  return p;
}

void PutDescription(Bytes* p) {
  const NorFlash::Part* part = RealPart();
  std::string texts[2] = {part->name, part->maker};
  for (std::string& t : texts) {
    if (OneIn(8)) t = std::string(Pick({0u, 62u, 63u, 64u, 65u, 200u}), 'x');
    p->insert(p->end(), t.begin(), t.end());
    if (!OneIn(40)) p->push_back(0);
  }
  PutU16(p, OneIn(10) ? uint16_t(AnyWord()) : part->deviceId);
  PutU16(p, OneIn(10) ? uint16_t(AnyWord()) : part->makerId);
  std::vector<NorFlash::Region> regions(part->regions, part->regions + part->regionCount);
  uint32_t size = part->size;
  switch (Below(8)) {
    case 0:
      regions.resize(Pick({0u, 1u, 6u, 7u, 255u}) % 8, {1, size});
      break;
    case 1:
      regions = {{1, 0xFFFF0000u}, {1, size + 0x10000}};
      break;
    case 2:
      regions = {{0x10000, 0x10000}, {1, size}};
      break;
    case 3:
      size = Pick({0u, 0x80000000u, 0xFFFFFFFFu, WINDOW_SIZE, 2 * WINDOW_SIZE}), regions = {{1, size}};
      break;
    case 4:
      regions = {{Pick({0u, 1u, 0xFFFFFFFFu}), Pick({0u, 1u, 0x10000u, 0xFFFFFFFFu})}}, size = AnyWord();
      break;
    default:
      break;
  }
  PutU32(p, size);
  uint32_t count = OneIn(12) ? Pick({7u, 8u, 255u}) : uint32_t(regions.size());
  p->push_back(uint8_t(count));
  for (const NorFlash::Region& r : regions) PutU32(p, r.count), PutU32(p, r.size);
  p->push_back(uint8_t(OneIn(8) ? Pick({0u, 'B', 'a', 0xFFu}) : uint8_t(part->commandSet)));
  PutU16(p, OneIn(4) ? uint16_t(AnyWord()) : part->flags);
}

Bytes PartRequest(uint8_t tag) {
  bool plain = !OneIn(3);
  uint32_t cs = plain ? 0 : Pick({0u, 1u, 7u, 8u, 0xFFFFFFFFu});
  uint32_t offset = plain ? 0
                          : Pick({0u, PART_OFFSET_STEP, 0x10000u, WINDOW_SIZE - PART_OFFSET_STEP, WINDOW_SIZE,
                                  0x7FE0000u, 0xFFFE0000u, Below(0x800) * PART_OFFSET_STEP});
  uint32_t keep = plain ? 0 : Pick({0u, 1u, 2u, 3u, 0xFFu, 4u, 0x80u, 0x7Fu, 0xFFFFFF03u, AnyWord()});
  uint32_t suspend = plain ? 0 : Pick({0u, 1u, 2u, 3u, 0xFFu, 4u, 0xFEu});
  Bytes p = Words(tag, {cs, offset, keep, suspend});
  if (tag == CMD_DEFINE) PutDescription(&p);
  return p;
}

Bytes Mutate(Bytes p) {
  switch (Below(4)) {
    case 0:
      p.resize(Below(uint32_t(p.size()) + 1));
      break;
    case 1:
      for (uint32_t i = Below(8) + 1; i > 0; --i) p.push_back(uint8_t(AnyWord()));
      break;
    default:
      for (uint32_t i = Below(4) + 1; i > 0 && !p.empty(); --i) p[Below(uint32_t(p.size()))] ^= uint8_t(1u << Below(8));
      break;
  }
  return p.empty() ? Bytes{0} : p;
}

}  // namespace

// A loader request drawn from the input: commands with fields at and past
// their limits, unknown tags, oversized frames, bad checksums, stray bytes.
Bytes LoaderRequest() {
  Bytes p;
  switch (Below(10)) {
    case 0:
      p = {uint8_t(Pick({CMD_GET_CHIP_ID, CMD_GET_VARIANT, CMD_GET_CONFIG, CMD_GET_CLOCK_CODE}))};
      break;
    case 1: {
      uint32_t n = Pick({0u, 1u, 2u, 255u, 1024u, AGENT_BLOCK_MAX - 1, AGENT_BLOCK_MAX, Below(AGENT_BLOCK_MAX)});
      uint32_t address = Below(AGENT_AREA_END - std::min(n, AGENT_AREA_END) + 1);
      p = Words(CMD_WRITE_BLOCK, {address});
      for (uint32_t i = 0; i < n; ++i) p.push_back(uint8_t(AnyWord()));
      break;
    }
    case 2:
      p = {CMD_SET_CLOCK_SHIFT, uint8_t(Pick({0u, 1u, 2u, 7u, 8u, 0xFFu, Below(256)}))};
      break;
    case 3:
      if (!StandardClockMessage(&p) || OneIn(4)) {
        p = {CMD_SETUP_CLOCK};
        PutU16(&p, uint16_t(Pick({0u, 1u, SETUP_UART_DIVISOR, 0xFFFFu, AnyWord()})));
        p.push_back(uint8_t(Pick({0u, 1u, 7u, 8u, 9u, 255u})));
        for (int i = 0; i < 8; ++i) p.push_back(uint8_t(AnyWord()));
      }
      break;
    case 4:
      p = Words(CMD_SET_SPEED, {AnyWord()}), PutU16(&p, uint16_t(Pick({0u, 1u, 426u, 1280u, AnyWord()})));
      break;
    case 5: {
      uint8_t tag = uint8_t(Below(256));
      if (tag == CMD_RUN) tag = 0xFF;
      p = {tag};
      uint32_t n = Pick({0u, 1u, 4u, 11u, 12u, 1284u, 1285u, 1286u, 1300u, Below(64)});
      for (uint32_t i = 0; i < n; ++i) p.push_back(uint8_t(AnyWord()));
      break;
    }
    default: {
      // A known command cut short or carrying extra bytes.
      const LoaderCommand& c = LOADER_COMMANDS[Below(LOADER_COMMAND_COUNT)];
      if (c.tag == CMD_RUN) return LoaderRequest();
      p = {c.tag};
      uint32_t n = Below(c.length + 3);
      for (uint32_t i = 1; i < n; ++i) p.push_back(uint8_t(AnyWord()));
      if (c.tag == CMD_WRITE_BLOCK && p.size() >= 5) p[1] = p[2] = 0;
      break;
    }
  }
  if (p.size() > 5 && p[0] == CMD_WRITE_BLOCK) {
    uint32_t end = U32(&p[1]) + uint32_t(p.size() - 5);
    if (end > AGENT_AREA_END) p[1] = p[2] = p[3] = 0, p[4] = 0;
  }
  return p;
}

// Frames a payload, now and then with a wrong checksum, a stray byte in
// front or a length that lies.
Bytes Wrap(const Bytes& payload) {
  Bytes bytes = HostLine::Frame(payload);
  switch (Below(48)) {
    case 0:
      bytes.back() = uint8_t(bytes.back() + 1 + Below(255));
      break;
    case 1:
      bytes.insert(bytes.begin(), uint8_t(AnyWord()));
      break;
    case 2:
      bytes[0] ^= uint8_t(1u << Below(8));
      break;
    case 3:
      bytes[1] ^= uint8_t(1u << Below(8));
      break;
    default:
      break;
  }
  return bytes;
}

Bytes AgentRequest() {
  Bytes p;
  switch (Below(24)) {
    case 0:
    case 1:
      p = PartRequest(CMD_IDENTIFY);
      break;
    case 2:
      p = PartRequest(CMD_DEFINE);
      break;
    case 3:
    case 4:
      p = DataRequest(CMD_PROGRAM);
      break;
    case 5:
      p = DataRequest(CMD_CHECK_PROGRAMMABLE);
      break;
    case 6: {
      uint32_t o = Offset();
      p = Words(CMD_READ, {o, Count(o, false)});
      break;
    }
    case 7: {
      uint32_t o = Offset();
      p = Words(CMD_BLANK_CHECK, {o, Count(o, true)});
      break;
    }
    case 8: {
      uint32_t o = Offset(), n = S.model.sectorCount;
      switch (Below(3)) {
        case 0:
          p = Words(CMD_FLASH_CRC, {o, Count(o, true)});
          PutU16(&p, uint16_t(AnyWord()));
          break;
        case 1:
          p = Words(CMD_FLASH_CRC32, {o, Count(o, true), Pick({0u, AnyWord()})});
          break;
        default:
          p = Words(CMD_SECTOR_CRC32, {Pick({0u, n - 1, n, Below(n + 1)}), Pick({0u, 1u, 2u, 3u, 257u, Below(8)})});
          break;
      }
      break;
    }
    case 9:
    case 10: {
      uint32_t o = Offset(), start = 0, z = 0;
      bool sector = SectorAt(o, &start, &z);
      p = Words(CMD_ERASE_SECTOR, {o, sector && !OneIn(4) ? z : Pick({0u, 0x2000u, 0x10000u, 0x20000u, AnyWord()})});
      break;
    }
    case 11:
      p = Words(CMD_RELEASE);
      break;
    case 12:
      p = Words(uint8_t(Pick({CMD_GET_SIZE, CMD_GET_SECTOR_COUNT, CMD_GET_VERSION})));
      break;
    case 13: {
      uint32_t n = S.model.sectorCount;
      p = Words(CMD_SECTOR_INFO, {Pick({0u, n - 1, n, n + 1, 0xFFFFFFFFu, Below(n + 2)})});
      break;
    }
    case 14:
      p = Words(CMD_SET_PROGRAM_CHUNK,
                {Pick({0u, 1u, 2u, 3u, 4u, 30u, 32u, 33u, 34u, 62u, 64u, 65u, 66u, 0xFFFFFFFFu, AnyWord()})});
      break;
    case 15: {
      p = {uint8_t(Below(256))};
      uint32_t n = Pick({0u, 1u, 4u, 8u, 16u, 1030u, 1034u, 1035u, 1036u, 1285u, 1290u, Below(64)});
      for (uint32_t i = 0; i < n; ++i) p.push_back(uint8_t(AnyWord()));
      break;
    }
    case 16:
      p = Words(CMD_END_CONNECTION);
      if (!OneIn(20)) return AgentRequest();
      break;
    default: {
      p = AgentRequest();
      return Mutate(p);
    }
  }
  return p;
}

// Every few requests, one whose answer is known.
Bytes KnownQuery() {
  return Words(S.model.identified && OneIn(2) ? CMD_GET_SIZE : CMD_GET_VERSION);
}

}  // namespace ChipFuzz
