// The flash command set against the scripted chip: request layouts, reply
// parsing, the exact-length rule and the identify reply's bounds.
#include <cstring>
#include <vector>

#include "link/flash_commands.h"
#include "link/packet_link.h"
#include "tests/link/link_fixture.h"
#include "tests/support/status_check.h"

namespace {

using ChipScripts::IdentifyReply;
using ChipScripts::StatusReply;
using FakeChip::ACK;
using FakeChip::Append;
using FakeChip::Exchange;
using FakeChip::Expect;
using FakeChip::Send;

// FlashInfo buffers with guard bytes behind each, to show that nothing is
// written past them.
struct InfoBuffers {
  char name[FLASH_TEXT_CAPACITY + 16];
  char maker[FLASH_TEXT_CAPACITY + 16];
  FlashRegion regions[FLASH_REGION_CAPACITY + 2];
  FlashInfo info;

  InfoBuffers() {
    std::memset(name, '#', sizeof name);
    std::memset(maker, '#', sizeof maker);
    for (FlashRegion& r : regions) r = {0xDEADBEEF, 0xDEADBEEF};
    info = {name, maker, 0, 0, 0, regions, 0, 0, 0};
  }
  bool GuardsIntact() const {
    for (size_t i = FLASH_TEXT_CAPACITY; i < sizeof name; ++i) {
      if (name[i] != '#' || maker[i] != '#') return false;
    }
    for (size_t i = FLASH_REGION_CAPACITY; i < FLASH_REGION_CAPACITY + 2; ++i) {
      if (regions[i].sectorCount != 0xDEADBEEF || regions[i].sectorSize != 0xDEADBEEF) return false;
    }
    return true;
  }
};

TEST_F(Line, IdentifyReadsThePartAndSetsTheProgramChunk) {
  Bytes reply = IdentifyReply(0, 1, ChipScripts::Am29lv400bb());
  const Bytes expected73 = {ReplyTag(CMD_IDENTIFY),
                            0x00,
                            0x00,
                            0x00,
                            0x00,
                            0x00,
                            0x00,
                            0x00,
                            0x01,
                            0x00,
                            0x00,
                            0x00,
                            0x01,
                            'A',
                            'M',
                            '2',
                            '9',
                            'L',
                            'V',
                            '4',
                            '0',
                            '0',
                            'B',
                            'B',
                            0x00,
                            'A',
                            'M',
                            'D',
                            0x00,
                            0x22,
                            0xBA,
                            0x00,
                            0x01,
                            0x00,
                            0x08,
                            0x00,
                            0x00,
                            0x04,
                            0x00,
                            0x00,
                            0x00,
                            0x01,
                            0x00,
                            0x00,
                            0x40,
                            0x00,
                            0x00,
                            0x00,
                            0x00,
                            0x02,
                            0x00,
                            0x00,
                            0x20,
                            0x00,
                            0x00,
                            0x00,
                            0x00,
                            0x01,
                            0x00,
                            0x00,
                            0x80,
                            0x00,
                            0x00,
                            0x00,
                            0x00,
                            0x07,
                            0x00,
                            0x01,
                            0x00,
                            0x00,
                            0x41,
                            0x00,
                            0x01};
  ASSERT_EQ(reply, expected73);
  Bytes identifyFrame = {0x00, 0x11, CMD_IDENTIFY};
  identifyFrame.resize(19, 0);
  identifyFrame.push_back(0xE9);
  Script s = {Expect(identifyFrame, "CMD_IDENTIFY"),
              Send({ACK}, "ACK"),
              Send(FakeChip::Frame(reply), "reply"),
              Expect({ACK}, "ACK"),
              Expect({0x00, 0x05, CMD_SET_PROGRAM_CHUNK, 0x00, 0x00, 0x00, 0x20, 0xC1}, "chunk 32"),
              Send({ACK}, "ACK"),
              Send(FakeChip::Frame(StatusReply(CMD_SET_PROGRAM_CHUNK, FLASH_OK)), "reply"),
              Expect({ACK}, "ACK")};
  ChipScripts::Part two = ChipScripts::Am29lv400bb();
  Append(&s, Exchange(ChipScripts::IdentifyRequest(), IdentifyReply(0, 2, two), "CMD_IDENTIFY, 32-bit bus"));
  Append(&s, Exchange({CMD_SET_PROGRAM_CHUNK, 0x00, 0x00, 0x00, 0x40}, StatusReply(CMD_SET_PROGRAM_CHUNK, FLASH_OK),
                      "chunk 64"));
  Begin(s, 115200);
  InfoBuffers b;
  uint32_t interleave = 0;
  ASSERT_STATUS(FlashIdentify(0, 0, &interleave, &b.info), FLASH_OK);
  EXPECT_EQ(interleave, 1u);
  EXPECT_STREQ(b.name, "AM29LV400BB");
  EXPECT_STREQ(b.maker, "AMD");
  EXPECT_EQ(b.info.deviceId, 0x22BA);
  EXPECT_EQ(b.info.makerId, 0x0001);
  EXPECT_EQ(b.info.size, 0x80000u);
  ASSERT_EQ(b.info.regionCount, 4);
  EXPECT_EQ(b.regions[3].sectorCount, 7u);
  EXPECT_EQ(b.regions[3].sectorSize, 0x10000u);
  EXPECT_EQ(b.info.commandSet, 'A');
  EXPECT_EQ(b.info.flags, PART_ERASE_SUSPEND);
  ASSERT_STATUS(FlashIdentify(0, 0, &interleave, &b.info), FLASH_OK);
  EXPECT_EQ(interleave, 2u);
  End();
}

TEST_F(Line, IdentifyFailuresSendNoChunkRequest) {
  ChipScripts::Part unknown = {"", "", 0x1234, 0x00C2, 0, {}, 0, 0};
  ChipScripts::Part longName = ChipScripts::Am29lv400bb();
  longName.name = std::string(64, 'N');
  ChipScripts::Part longMaker = ChipScripts::Am29lv400bb();
  longMaker.maker = std::string(64, 'M');
  ChipScripts::Part sevenRegions = ChipScripts::Am29lv400bb();
  sevenRegions.regions.assign(7, {1, 0x10000});
  ChipScripts::Part fits = ChipScripts::Am29lv400bb();
  fits.name = std::string(63, 'N');
  fits.regions.assign(6, {1, 0x10000});
  Bytes longer = IdentifyReply(0, 1, ChipScripts::Am29lv400bb());
  longer.push_back(0);
  struct Case {
    const char* what;
    Bytes reply;
    uint32_t result;
  };
  const Case cases[] = {
      {"unknown part", IdentifyReply(FLASH_ERR_UNKNOWN_PART, 1, unknown), FLASH_ERR_UNKNOWN_PART},
      {"name of 64 characters", IdentifyReply(0, 1, longName), ERR_LINK},
      {"maker of 64 characters", IdentifyReply(0, 1, longMaker), ERR_LINK},
      {"seven regions", IdentifyReply(0, 1, sevenRegions), ERR_LINK},
      {"one byte too long", longer, ERR_LINK},
      {"63 characters and six regions", IdentifyReply(FLASH_ERR_IN_USE, 1, fits), FLASH_ERR_IN_USE},
  };
  Script s;
  for (const Case& c : cases) Append(&s, Exchange(ChipScripts::IdentifyRequest(), c.reply, c.what));
  Begin(s, 115200);
  for (const Case& c : cases) {
    InfoBuffers b;
    uint32_t interleave = 0;
    EXPECT_STATUS(FlashIdentify(0, 0, &interleave, &b.info), c.result) << c.what;
    EXPECT_TRUE(b.GuardsIntact()) << c.what;
    if (c.result == FLASH_ERR_UNKNOWN_PART) {
      EXPECT_STREQ(b.name, "");
      EXPECT_EQ(b.info.deviceId, 0x1234);
      EXPECT_EQ(b.info.makerId, 0x00C2);
    }
  }
  End();
}

TEST_F(Line, ProgramSplitsIntoRequestsOfAtMost1024Bytes) {
  Bytes data(4096 + 1025);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3);
  Bytes first(data.begin(), data.begin() + 4096), second(data.begin() + 4096, data.end());
  Script s = ChipScripts::Program(0x1000, first);
  ASSERT_EQ(s.size(), 16u);
  for (size_t i = 0; i < 16; i += 4) EXPECT_EQ(s[i].bytes.size(), 1036u);
  Append(&s, ChipScripts::Program(0x2000, second));
  ASSERT_EQ(s.size(), 24u);
  EXPECT_EQ(s[20].bytes.size(), 1u + 9 + 3);
  Begin(s, 115200);
  EXPECT_STATUS(FlashProgram(0x1000, first.data(), 4096), FLASH_OK);
  EXPECT_STATUS(FlashProgram(0x2000, second.data(), 1025), FLASH_OK);
  End();
}

TEST_F(Line, ProgramStopsAtTheFirstFailingRequest) {
  Bytes data(3000, 0xA5);
  Script s = ChipScripts::Program(0, Bytes(data.begin(), data.begin() + 1024));
  Bytes second = FakeChip::Concat({0x08, 0, 0, 0x04, 0x00, 0, 0, 0x04, 0x00}, Bytes(data.begin(), data.begin() + 1024));
  Append(&s, Exchange(second, StatusReply(CMD_PROGRAM, FLASH_ERR_PROGRAM), "status 4"));
  Begin(s, 115200);
  EXPECT_STATUS(FlashProgram(0, data.data(), uint32_t(data.size())), FLASH_ERR_PROGRAM);
  End();  // the third piece was never sent
}

TEST_F(Line, SingleRequestOperations) {
  Script s = ChipScripts::BlankCheck(0x2345, FLASH_ERR_NOT_BLANK);
  Append(&s, ChipScripts::SectorInfo(3, 0x8000, 0x2000));
  Append(&s, ChipScripts::EraseSector(0x8000, 0x2000));
  Append(&s, ChipScripts::Checksum(0x2345, 0xBEEF));
  Script release = ChipScripts::Release();
  EXPECT_EQ(release[2].bytes, (Bytes{0x00, 0x05, ReplyTag(CMD_RELEASE), 0x00, 0x00, 0x00, 0x00, 0xEC}));
  Append(&s, release);
  Bytes longRelease = StatusReply(CMD_RELEASE, FLASH_OK);
  longRelease.push_back(0);
  Append(&s, Exchange({CMD_RELEASE}, longRelease, "release reply one byte long"));
  Append(&s, Exchange({CMD_RELEASE}, {ReplyTag(CMD_RELEASE), 0, 0, 0}, "release reply one byte short"));
  Append(&s, Exchange({CMD_RELEASE}, StatusReply(CMD_GET_SIZE, FLASH_OK), "wrong tag"));
  Append(&s, {Expect(FakeChip::Frame({0x0E}), "release"), Send({ACK}, "ACK"),
              Send(FakeChip::FrameBadChecksum(StatusReply(CMD_RELEASE, FLASH_OK)), "bad checksum"),
              Expect({FakeChip::NAK}, "NAK")});
  Begin(s, 115200);
  EXPECT_STATUS(FlashBlankCheck(0, 0x2345), FLASH_ERR_NOT_BLANK);
  uint32_t offset = 0, size = 0;
  EXPECT_STATUS(FlashSectorInfo(3, &offset, &size), FLASH_OK);
  EXPECT_EQ(offset, 0x8000u);
  EXPECT_EQ(size, 0x2000u);
  EXPECT_STATUS(FlashEraseSector(0x8000, 0x2000), FLASH_OK);
  uint16_t crc = 0;
  EXPECT_STATUS(FlashChecksum(0, 0x2345, 0xFFFF, &crc), FLASH_OK);
  EXPECT_EQ(crc, 0xBEEF);
  EXPECT_STATUS(FlashRelease(), FLASH_OK);
  EXPECT_STATUS(FlashRelease(), ERR_LINK);
  EXPECT_STATUS(FlashRelease(), ERR_LINK);
  EXPECT_STATUS(FlashRelease(), ERR_LINK);
  EXPECT_STATUS(FlashRelease(), ERR_LINK);
  End();
  char version[FLASH_TEXT_CAPACITY];
  EXPECT_STATUS(FlashGetVersion(version), FLASH_OK);
  EXPECT_STREQ(version, "2.0");
}

// The requests the jobs added: read (split at 1024 bytes, the reply's data
// counted exactly), size, sector count, programmability and the agent's
// version text.
TEST_F(Line, ReadAndGeometryRequests) {
  Bytes data(1030);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  auto readReply = [](const Bytes& bytes, uint32_t status) {
    Bytes reply = StatusReply(CMD_READ, status);
    reply.insert(reply.end(), bytes.begin(), bytes.end());
    return reply;
  };
  Script s = Exchange({CMD_READ, 0, 0, 0x10, 0, 0, 0, 0x04, 0x00},
                      readReply(Bytes(data.begin(), data.begin() + 1024), 0), "read of 1024 bytes at 0x1000");
  Append(&s, Exchange({CMD_READ, 0, 0, 0x14, 0, 0, 0, 0, 6}, readReply(Bytes(data.begin() + 1024, data.end()), 0),
                      "read of the last 6 bytes"));
  Append(&s, Exchange({CMD_READ, 0, 0, 0, 0, 0, 0, 0, 4}, readReply({1, 2, 3}, 0), "a reply one data byte short"));
  Append(&s, Exchange({CMD_READ, 0, 0, 0, 0, 0, 0, 0, 4}, readReply({1, 2, 3, 4}, FLASH_ERR_RANGE), "status 8"));
  Append(&s, Exchange({CMD_GET_SIZE}, {ReplyTag(CMD_GET_SIZE), 0, 0, 0, 0, 0x00, 0x20, 0x00, 0x00}, "size"));
  Append(&s, Exchange({CMD_GET_SECTOR_COUNT}, {ReplyTag(CMD_GET_SECTOR_COUNT), 0, 0, 0, 0, 0, 0, 0, 35}, "count"));
  Append(&s, Exchange({CMD_CHECK_PROGRAMMABLE, 0, 0, 0, 8, 0, 0, 0, 2, 0xF0, 0x0F},
                      StatusReply(CMD_CHECK_PROGRAMMABLE, FLASH_ERR_NEEDS_ERASE), "check programmable"));
  Append(&s, Exchange({CMD_GET_VERSION}, {ReplyTag(CMD_GET_VERSION), 0, 0, 0, 0, '2', '.', '0', 0}, "version"));
  Begin(s, 115200);
  Bytes got(data.size());
  EXPECT_EQ(FlashRead(0x1000, got.data(), uint32_t(got.size())), 0u);
  EXPECT_EQ(got, data);
  uint8_t four[4];
  EXPECT_EQ(FlashRead(0, four, 4), ERR_LINK);
  EXPECT_EQ(FlashRead(0, four, 4), FLASH_ERR_RANGE);
  uint32_t size = 0, count = 0;
  EXPECT_EQ(FlashGetSize(&size), 0u);
  EXPECT_EQ(size, 0x200000u);
  EXPECT_EQ(FlashGetSectorCount(&count), 0u);
  EXPECT_EQ(count, 35u);
  const uint8_t pattern[2] = {0xF0, 0x0F};
  EXPECT_EQ(FlashCheckProgrammable(8, pattern, 2), FLASH_ERR_NEEDS_ERASE);
  char version[FLASH_TEXT_CAPACITY] = "";
  EXPECT_EQ(FlashAskAgentVersion(version), 0u);
  EXPECT_STREQ(version, "2.0");
  End();
}

// The digest requests: the range CRC-32 with its start value, and the
// sector digests split at SECTOR_CRC32_MAX sectors a request, their count
// checked exactly, none read after a failure status.
TEST_F(Line, DigestRequests) {
  auto digests = [](uint32_t first, uint32_t count) {
    Bytes reply = StatusReply(CMD_SECTOR_CRC32, FLASH_OK);
    for (uint32_t i = 0; i < count; ++i) FakeChip::PutU32(&reply, 0xC0000000u + first + i);
    return reply;
  };
  auto request = [](uint32_t first, uint32_t count) {
    Bytes b = {CMD_SECTOR_CRC32};
    FakeChip::PutU32(&b, first);
    FakeChip::PutU32(&b, count);
    return b;
  };
  Script s = Exchange({CMD_FLASH_CRC32, 0, 1, 0, 0, 0, 0, 0x23, 0x45, 0x12, 0x34, 0x56, 0x78},
                      {ReplyTag(CMD_FLASH_CRC32), 0, 0, 0, 0, 0xCB, 0xF4, 0x39, 0x26}, "range digest");
  Append(&s, Exchange(request(5, SECTOR_CRC32_MAX), digests(5, SECTOR_CRC32_MAX), "first piece"));
  Append(&s, Exchange(request(5 + SECTOR_CRC32_MAX, 3), digests(5 + SECTOR_CRC32_MAX, 3), "second piece"));
  Append(&s, Exchange(request(0, 2), digests(0, 1), "a reply one digest short"));
  Append(&s, Exchange(request(40, 2), StatusReply(CMD_SECTOR_CRC32, FLASH_ERR_SECTOR_INDEX), "index past the end"));
  Bytes longFailure = StatusReply(CMD_SECTOR_CRC32, FLASH_ERR_NOT_IDENTIFIED);
  longFailure.push_back(0);
  Append(&s, Exchange(request(0, 1), longFailure, "a failure with bytes behind it"));
  Begin(s, 115200);
  uint32_t crc = 0;
  EXPECT_STATUS(FlashChecksum32(0x10000, 0x2345, 0x12345678, &crc), FLASH_OK);
  EXPECT_EQ(crc, 0xCBF43926u);
  std::vector<uint32_t> got(SECTOR_CRC32_MAX + 3, 0);
  EXPECT_STATUS(FlashSectorChecksums(5, uint32_t(got.size()), got.data()), FLASH_OK);
  for (uint32_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], 0xC0000005u + i) << i;
  uint32_t two[2] = {0, 0};
  EXPECT_STATUS(FlashSectorChecksums(0, 2, two), ERR_LINK);
  EXPECT_STATUS(FlashSectorChecksums(40, 2, two), FLASH_ERR_SECTOR_INDEX);
  EXPECT_STATUS(FlashSectorChecksums(0, 1, two), ERR_LINK);
  EXPECT_STATUS(FlashSectorChecksums(0, 0, two), FLASH_OK);
  End();
}

TEST(FlashStatusNames, NameEveryStatusTheAgentProduces) {
  EXPECT_STREQ(FlashStatusName(FLASH_ERR_NOT_BLANK), "FLASH_ERR_NOT_BLANK");
  EXPECT_STREQ(FlashStatusName(FLASH_ERR_CODE_SPACE), "FLASH_ERR_CODE_SPACE");
  EXPECT_STREQ(FlashStatusName(FLASH_ERR_STREAM_CORRUPT), "FLASH_ERR_STREAM_CORRUPT");
  for (uint32_t v = 0; v <= FLASH_ERR_STREAM_LENGTH; ++v) EXPECT_NE(FlashStatusName(v), nullptr) << v;
  EXPECT_EQ(FlashStatusName(FLASH_ERR_STREAM_LENGTH + 1), nullptr);
  EXPECT_STREQ(LinkResultName(ERR_CLOCK_CODE), "ERR_CLOCK_CODE");
}

}  // namespace
