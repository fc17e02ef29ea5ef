#pragma once
// A chip-select bus driven the way a flash driver drives it: every command
// goes to all devices of the bus at once (the 16-bit value repeated in both
// halves on a 32-bit bus), addresses are word addresses of each device, and
// virtual time only moves when the test moves it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sim/flash/nor_flash.h"

namespace FlashRig {

using namespace NorFlash;

struct Rig {
  Bus bus;
  uint64_t now = 0;
  int devices = 1;

  Rig(const std::string& part, int width, const std::string& second = "") {
    std::string error;
    bool ok = BusInit(bus, part, width, second, &error);
    EXPECT_TRUE(ok) << error;
    devices = width / 16;
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
};

// The value v as every device of the bus sees it.
inline uint32_t Both(const Rig& r, uint16_t v) {
  return r.devices == 2 ? (uint32_t(v) << 16) | v : v;
}
inline uint16_t Half(uint32_t v, int device) {
  return uint16_t(v >> (16 * device));
}
inline uint32_t ByteOffset(const Rig& r, uint32_t word) {
  return word * 2 * r.devices;
}

inline void WriteWord(Rig& r, uint32_t word, uint16_t v) {
  BusWrite(r.bus, ByteOffset(r, word), 2 * r.devices, Both(r, v), r.now);
}
inline uint32_t ReadWord(Rig& r, uint32_t word) {
  return BusRead(r.bus, ByteOffset(r, word), 2 * r.devices, r.now);
}
inline void Advance(Rig& r, uint64_t ns) {
  r.now += ns;
}

// Jumps virtual time to each pending event until the devices are idle (or
// only wait on something that no virtual time settles). Returns the time taken.
inline uint64_t WaitReady(Rig& r, uint32_t pollWord = 0) {
  uint64_t start = r.now;
  for (int i = 0; i < 10000; i++) {
    uint64_t next = BusNextEventNs(r.bus);
    if (next == 0) break;
    if (next > r.now) r.now = next;
    ReadWord(r, pollWord);                     // settles what is due
    if (BusNextEventNs(r.bus) == next) break;  // held in wall-clock time
  }
  return r.now - start;
}

// ---- Unlock-cycle family ----
inline void UnlockCycles(Rig& r) {
  WriteWord(r, 0x5555, 0xAAAA);
  WriteWord(r, 0x2AAA, 0x5555);
}
inline void Autoselect(Rig& r) {
  UnlockCycles(r);
  WriteWord(r, 0x5555, 0x9090);
}
inline void Reset(Rig& r) {
  WriteWord(r, 0, 0xF0F0);
}
inline void ExitAutoselect(Rig& r) {
  UnlockCycles(r);
  WriteWord(r, 0x5555, 0xF0F0);
}
inline void ProgramA(Rig& r, uint32_t word, uint16_t v) {
  UnlockCycles(r);
  WriteWord(r, 0x5555, 0xA0A0);
  WriteWord(r, word, v);
}
inline void SectorErase(Rig& r, uint32_t word) {
  UnlockCycles(r);
  WriteWord(r, 0x5555, 0x8080);
  UnlockCycles(r);
  WriteWord(r, word, 0x3030);
}
inline void ChipErase(Rig& r) {
  UnlockCycles(r);
  WriteWord(r, 0x5555, 0x8080);
  UnlockCycles(r);
  WriteWord(r, 0x5555, 0x1010);
}
inline void Suspend(Rig& r) {
  WriteWord(r, 0, 0x00B0);
}
inline void ResumeA(Rig& r) {
  WriteWord(r, 0, 0x0030);
}

// ---- Status-register family ----
inline void ReadArray(Rig& r) {
  WriteWord(r, 0, 0x00FF);
}
inline void ReadIdentifier(Rig& r) {
  WriteWord(r, 0, 0x0090);
}
inline uint32_t ReadStatus(Rig& r, uint32_t word = 0) {
  WriteWord(r, word, 0x0070);
  return ReadWord(r, word);
}
inline void ClearStatus(Rig& r) {
  WriteWord(r, 0, 0x0050);
}
inline void ProgramI(Rig& r, uint32_t word, uint16_t v) {
  WriteWord(r, word, 0x0040);
  WriteWord(r, word, v);
}
inline void BlockErase(Rig& r, uint32_t word) {
  WriteWord(r, word, 0x0020);
  WriteWord(r, word, 0x00D0);
}
inline void Lock(Rig& r, uint32_t word) {
  WriteWord(r, word, 0x0060);
  WriteWord(r, word, 0x0001);
}
inline void UnlockBlock(Rig& r, uint32_t word) {
  WriteWord(r, word, 0x0060);
  WriteWord(r, word, 0x00D0);
}
inline void LockDown(Rig& r, uint32_t word) {
  WriteWord(r, word, 0x0060);
  WriteWord(r, word, 0x002F);
}
inline void ResumeI(Rig& r) {
  WriteWord(r, 0, 0x00D0);
}
// Lock configuration (bit 0 locked, bit 1 locked down) of the block at word.
inline uint32_t LockState(Rig& r, uint32_t blockWord) {
  ReadIdentifier(r);
  uint32_t v = ReadWord(r, blockWord + 2);
  ReadArray(r);
  return v;
}

// ---- Either family ----
inline bool StatusRegisterPart(const Rig& r) {
  return BusPart(r.bus, 0)->commandSet == 'I';
}
inline void Program(Rig& r, uint32_t word, uint16_t v) {
  if (StatusRegisterPart(r)) {
    ProgramI(r, word, v);
  } else {
    ProgramA(r, word, v);
  }
}
inline void Erase(Rig& r, uint32_t word) {
  if (StatusRegisterPart(r)) {
    BlockErase(r, word);
  } else {
    SectorErase(r, word);
  }
}
// Back to reading the array after an operation.
inline void ToArray(Rig& r) {
  if (StatusRegisterPart(r)) {
    ReadArray(r);
  } else {
    Reset(r);
  }
}
// First word of a sector of device 0.
inline uint32_t SectorWord(const Part& p, uint32_t sector) {
  uint32_t word = 0;
  for (int i = 0; i < p.regionCount; i++) {
    for (uint32_t k = 0; k < p.regions[i].count; k++) {
      if (sector-- == 0) return word;
      word += p.regions[i].size / 2;
    }
  }
  return word;
}

}  // namespace FlashRig
