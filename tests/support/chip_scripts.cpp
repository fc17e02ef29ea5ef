// Scripted conversations of a chip that does everything right.
#include "tests/support/chip_scripts.h"

using FakeChip::Append;
using FakeChip::Exchange;
using FakeChip::PutU16;
using FakeChip::PutU32;

ChipScripts::Straps ChipScripts::DefaultStraps() {
  return {0x30, 0, true, 0x2000, 0};
}

FakeChip::Bytes ChipScripts::ImageBytes(const CarriedImage& image) {
  return Bytes(image.bytes, image.bytes + CarriedImageLength(image));
}

FakeChip::Script ChipScripts::BootUpload(const CarriedImage& loader) {
  Bytes image = ImageBytes(loader);
  // Tag, marker and a zero byte, then the image length as four bytes. That length covers the image
  // alone, not the four zero bytes appended after it.
  Bytes request = {0x24, 0x53, 0x00};
  PutU32(&request, uint32_t(image.size()));
  request = FakeChip::Concat(request, image);
  PutU32(&request, 0);
  // The reply proves receipt by the negated sum of the image bytes only, unlike a frame's
  // checksum, which also covers length and tag. An image of AA BB sums to 0x65 and is answered
  // with 0x9B.
  uint8_t sum = 0;
  for (uint8_t b : image) sum = uint8_t(sum + b);
  return Exchange(request, {0x25, uint8_t(0 - sum)}, "boot upload");
}

FakeChip::Script ChipScripts::ClockStage(const Straps& straps) {
  Script s = Exchange({0x2A}, {0x2B, straps.chipId}, "CMD_GET_CHIP_ID");
  if (straps.chipId == 0x23) {
    Append(&s, Exchange({0x26, 0x00}, {0x27}, "CMD_SET_CLOCK_SHIFT"));
    return s;
  }
  Append(&s, Exchange({0x2C}, {0x2D, straps.variant}, "CMD_GET_VARIANT"));
  if (straps.detect) {
    Append(&s, Exchange({0x2E}, {0x2F, uint8_t(straps.config >> 8), uint8_t(straps.config)}, "CMD_GET_CONFIG"));
    Append(&s,
           Exchange({0x30}, {0x31, uint8_t(straps.clockCode >> 8), uint8_t(straps.clockCode)}, "CMD_GET_CLOCK_CODE"));
  }
  Bytes setup = straps.variant == 0 ? Bytes{0x28, 0x05, 0x00, 0x07, 0x0E, 0x0F, 0x70, 0x67, 0x23, 0x27, 0xDD, 0x00}
                                    : Bytes{0x28, 0x05, 0x00, 0x08, 0x03, 0xCF, 0x10, 0x38, 0x01, 0x10, 0x27, 0xA0};
  Append(&s, Exchange(setup, {0x29}, "CMD_SETUP_CLOCK"));
  return s;
}

FakeChip::Script ChipScripts::SpeedSwitch(uint8_t chipId) {
  // After the tag 0x00 comes the speed as four bytes: 0x0001C200 is 115200. The last byte depends
  // on the chip id.
  Bytes request = {0x00, 0x00, 0x01, 0xC2, 0x00, 0x01, uint8_t(chipId == 0x23 ? 0xB0 : 0xAC)};
  Script s = Exchange(request, {0x01}, "CMD_SET_SPEED");
  // Checked after the host has acknowledged the reply, so the exchange itself is over before the
  // port has to change.
  s.push_back(FakeChip::ExpectSpeed(115200));
  return s;
}

FakeChip::Script ChipScripts::AgentUpload(const CarriedImage& agent) {
  Bytes image = ImageBytes(agent);
  Script s;
  // An image of 3000 bytes gives blocks of 1280, 1280 and 440 at offsets 0, 1280 and 2560. The
  // request holds no block size; the frame length tells it.
  for (uint32_t offset = 0; offset < image.size(); offset += 1280) {
    uint32_t k = image.size() - offset < 1280 ? uint32_t(image.size() - offset) : 1280;
    Bytes request = {0x02};
    PutU32(&request, offset);
    request.insert(request.end(), image.begin() + offset, image.begin() + offset + k);
    Append(&s, Exchange(request, {0x03}, "CMD_WRITE_BLOCK"));
  }
  Append(&s, Exchange({0x04, 0, 0, 0, 0}, {0x05}, "CMD_RUN"));
  return s;
}

// The order is fixed: the loader must run before it can answer the clock and speed commands, and
// the agent is sent after the speed switch.
FakeChip::Script ChipScripts::Open(const Straps& straps) {
  Script s = BootUpload(StageOneLoader);
  Append(&s, ClockStage(straps));
  Append(&s, SpeedSwitch(straps.chipId));
  Append(&s, AgentUpload(FlashAgent));
  return s;
}

FakeChip::Script ChipScripts::Close() {
  return Exchange({0x22}, {0x23}, "CMD_END_CONNECTION");
}

FakeChip::Bytes ChipScripts::StatusReply(uint8_t requestTag, uint32_t status) {
  // Replies use the request's tag plus one: 0x0C with status 0 gives 0D 00 00 00 00.
  Bytes b = {uint8_t(requestTag + 1)};
  PutU32(&b, status);
  return b;
}

ChipScripts::Part ChipScripts::Am29lv400bb() {
  return {"AM29LV400BB", "AMD", 0x22BA, 0x0001, 0x80000, {{1, 0x4000}, {2, 0x2000}, {1, 0x8000}, {7, 0x10000}},
          'A',           0x0001};
}

FakeChip::Bytes ChipScripts::IdentifyReply(uint32_t status, uint32_t interleave, const Part& part) {
  Bytes b = StatusReply(0x06, status);
  PutU32(&b, interleave);
  // The erase-suspend field repeats bit 0 of flags, so the two cannot disagree.
  PutU32(&b, part.flags & 1);
  // Both names end in a zero byte and vary in length, so the fields behind them have no fixed
  // offset.
  b.insert(b.end(), part.name.begin(), part.name.end());
  b.push_back(0);
  b.insert(b.end(), part.maker.begin(), part.maker.end());
  b.push_back(0);
  PutU16(&b, part.deviceId);
  PutU16(&b, part.makerId);
  PutU32(&b, part.size);
  b.push_back(uint8_t(part.regions.size()));
  for (const auto& r : part.regions) {
    PutU32(&b, r.first);
    PutU32(&b, r.second);
  }
  b.push_back(part.commandSet);
  PutU16(&b, part.flags);
  return b;
}

FakeChip::Bytes ChipScripts::IdentifyRequest() {
  Bytes b = {0x06};
  // The tag and 16 zero bytes.
  b.resize(17, 0);
  return b;
}

FakeChip::Script ChipScripts::Identify(const Part& part) {
  Script s = Exchange(IdentifyRequest(), IdentifyReply(0, 1, part), "CMD_IDENTIFY");
  Append(&s, Exchange({0x1A, 0, 0, 0, 0x20}, StatusReply(0x1A, 0), "CMD_SET_PROGRAM_CHUNK"));
  return s;
}

FakeChip::Script ChipScripts::BlankCheck(uint32_t length, uint32_t status) {
  Bytes b = {0x18};
  PutU32(&b, 0);
  PutU32(&b, length);
  return Exchange(b, StatusReply(0x18, status), "CMD_BLANK_CHECK");
}

FakeChip::Script ChipScripts::SectorInfo(uint32_t index, uint32_t offset, uint32_t size) {
  Bytes b = {0x14};
  PutU32(&b, index);
  Bytes reply = StatusReply(0x14, 0);
  PutU32(&reply, offset);
  PutU32(&reply, size);
  return Exchange(b, reply, "CMD_SECTOR_INFO");
}

FakeChip::Script ChipScripts::EraseSector(uint32_t offset, uint32_t size) {
  Bytes b = {0x0C};
  PutU32(&b, offset);
  PutU32(&b, size);
  return Exchange(b, StatusReply(0x0C, 0), "CMD_ERASE_SECTOR");
}

FakeChip::Script ChipScripts::Program(uint32_t offset, const Bytes& data) {
  Script s;
  // 2500 bytes become requests of 1024, 1024 and 452 bytes at offset, offset + 1024 and offset +
  // 2048. Empty data gives an empty script, so no request is expected.
  for (size_t at = 0; at < data.size(); at += 1024) {
    uint32_t k = data.size() - at < 1024 ? uint32_t(data.size() - at) : 1024;
    Bytes b = {0x08};
    PutU32(&b, offset + uint32_t(at));
    PutU32(&b, k);
    b.insert(b.end(), data.begin() + at, data.begin() + at + k);
    Append(&s, Exchange(b, StatusReply(0x08, 0), "CMD_PROGRAM"));
  }
  return s;
}

// The crc is sent back as given, not computed; the caller must supply the value its test needs.
FakeChip::Script ChipScripts::Checksum(uint32_t length, uint16_t crc) {
  Bytes b = {0x1E};
  PutU32(&b, 0);
  PutU32(&b, length);
  PutU16(&b, 0xFFFF);
  Bytes reply = StatusReply(0x1E, 0);
  PutU16(&reply, crc);
  return Exchange(b, reply, "CMD_FLASH_CRC");
}

FakeChip::Script ChipScripts::Release() {
  return Exchange({0x0E}, StatusReply(0x0E, 0), "CMD_RELEASE");
}
