#pragma once
// The conversations of a well-behaved chip, as FakeChip scripts: the pieces
// of a connection open and of an update, to be combined and cut short by
// the tests.
#include <string>

#include "link/carried_images.h"
#include "tests/support/fake_chip.h"

namespace ChipScripts {

using FakeChip::Bytes;
using FakeChip::Script;

// The chip id and clock straps a scripted chip reports.
struct Straps {
  uint8_t chipId;
  uint8_t variant;
  bool detect;      // the host still has to detect the reference clock
  uint16_t config;  // configuration register (selector in bits 12-13)
  uint16_t clockCode;
};

// Chip id 0x30, variant 0, reference clock 26 MHz by selector 2.
Straps DefaultStraps();

Bytes ImageBytes(const CarriedImage& image);
Script BootUpload(const CarriedImage& loader);
// Chip id, clock straps and the setup message for 26 MHz (or the shift).
Script ClockStage(const Straps& straps);
// CMD_SET_SPEED to 115200 and the host's port following it.
Script SpeedSwitch(uint8_t chipId);
Script AgentUpload(const CarriedImage& agent);
// Everything from the boot upload to the running agent at 115200 baud.
Script Open(const Straps& straps);
Script Close();

// Reply payloads.
Bytes StatusReply(uint8_t requestTag, uint32_t status);
struct Part {
  std::string name;
  std::string maker;
  uint16_t deviceId;
  uint16_t makerId;
  uint32_t size;
  std::vector<std::pair<uint32_t, uint32_t>> regions;  // sector count, sector size
  uint8_t commandSet;
  uint16_t flags;
};
// The catalogue's first part, AM29LV400BB by AMD.
Part Am29lv400bb();
Bytes IdentifyReply(uint32_t status, uint32_t interleave, const Part& part);
Bytes IdentifyRequest();
// Identify (interleave 1) and CMD_SET_PROGRAM_CHUNK 32.
Script Identify(const Part& part);
Script BlankCheck(uint32_t length, uint32_t status);
Script SectorInfo(uint32_t index, uint32_t offset, uint32_t size);
Script EraseSector(uint32_t offset, uint32_t size);
// CMD_PROGRAM requests of at most 1024 bytes for data at offset.
Script Program(uint32_t offset, const Bytes& data);
Script Checksum(uint32_t length, uint16_t crc);
Script Release();

}  // namespace ChipScripts
