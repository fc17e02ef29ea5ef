// The agent's command service: byte-exact replies, unserved tags, bad and
// oversize frames, and the commands that need an identified part.
#include "tests/agent/agent_fixture.h"

#include <unistd.h>

#include <algorithm>

#include "link/serial_port.h"
#include "link/target_connection.h"

namespace {

using namespace AgentRig;

class Service : public AgentRig::Test {};

TEST_F(Service, RepliesBeforeIdentification) {
  Begin(Part("AM29LV400BB"));
  struct Case {
    Bytes request;
    Bytes frame;
  } cases[] = {
      {{CMD_RELEASE}, {0x00, 0x05, ReplyTag(CMD_RELEASE), 0x00, 0x00, 0x00, 0x00, 0xEC}},
      {{CMD_PROGRAM, 0, 0, 0, 0, 0, 0, 0, 1, 0xAB}, {0x00, 0x05, ReplyTag(CMD_PROGRAM), 0x00, 0x00, 0x00, 0x06, 0xEC}},
      {{CMD_GET_VERSION},
       {0x00, 0x09, ReplyTag(CMD_GET_VERSION), 0x00, 0x00, 0x00, 0x00, 0x32, 0x2E, 0x30, 0x00, 0x4A}},
  };
  for (const Case& c : cases) {
    Bytes reply;
    ASSERT_TRUE(Request(c.request, &reply));
    EXPECT_EQ(LastReplyFrame(), c.frame) << "tag " << int(c.request[0]);
  }
}

// Every command that touches the part answers FLASH_ERR_NOT_IDENTIFIED
// before identification; a read still carries its count bytes.
TEST_F(Service, FlashCommandsNeedAnIdentifiedPart) {
  Begin(Part("AM29LV400BB"));
  struct Case {
    Bytes request;
    size_t replyLength;
  } cases[] = {
      {Payload(CMD_READ, {0, 16}), 21},
      {Payload(CMD_ERASE_SECTOR, {0, 0x4000}), 5},
      {Payload(CMD_GET_SIZE), 9},
      {Payload(CMD_GET_SECTOR_COUNT), 9},
      {Payload(CMD_SECTOR_INFO, {0}), 13},
      {Payload(CMD_CHECK_PROGRAMMABLE, {0, 1, 0xFF000000}), 5},
      {Payload(CMD_BLANK_CHECK, {0, 16}), 5},
      {Payload(CMD_SET_PROGRAM_CHUNK, {32}), 5},
      {Payload(CMD_FLASH_CRC, {0, 16, 0xFFFF0000}), 7},
  };
  for (const Case& c : cases) {
    Bytes request = c.request;
    if (request[0] == CMD_FLASH_CRC) request.resize(11);
    if (request[0] == CMD_CHECK_PROGRAMMABLE) request.resize(10);
    Bytes reply;
    ASSERT_TRUE(Request(request, &reply)) << "tag " << int(request[0]);
    EXPECT_EQ(reply[0], ReplyTag(request[0]));
    EXPECT_STATUS(Status(reply), FLASH_ERR_NOT_IDENTIFIED) << "tag " << int(request[0]);
    EXPECT_EQ(reply.size(), c.replyLength) << "tag " << int(request[0]);
  }
}

Bytes Frame(const Bytes& payload, int checksumError = 0) {
  Bytes f;
  f.reserve(payload.size() + 3);
  f.push_back(uint8_t(payload.size() >> 8));
  f.push_back(uint8_t(payload.size()));
  f.insert(f.end(), payload.begin(), payload.end());
  uint8_t sum = 0;
  for (uint8_t b : f) sum += b;
  f.push_back(uint8_t(-sum + checksumError));
  return f;
}

// Frames the agent acknowledges but does not serve, frames it refuses, and
// in each case the next request is served as the first answer.
TEST_F(Service, UnservedAndRefusedFramesKeepTheLineInStep) {
  Begin(Part("AM29LV400BB"));
  const Bytes release = {0x00, 0x05, ReplyTag(CMD_RELEASE), 0x00, 0x00, 0x00, 0x00, 0xEC};
  Bytes largest(1035, CMD_BOOT_UPLOAD);
  Bytes oversize(1036, CMD_RELEASE);
  struct Case {
    const char* what;
    Bytes frame;
    uint8_t answer;
  } cases[] = {
      {"reply tag of CMD_IDENTIFY", Frame({ReplyTag(CMD_IDENTIFY)}), ACK},
      {"CMD_RUN", Frame({CMD_RUN}), ACK},
      {"CMD_BOOT_UPLOAD", Frame({CMD_BOOT_UPLOAD, 1, 2}), ACK},
      {"CMD_SET_SPEED", Frame({CMD_SET_SPEED}), ACK},
      {"largest frame", Frame(largest), ACK},
      {"bad checksum", Frame({CMD_RELEASE}, 1), NAK},
      {"payload above the request buffer", Frame(oversize), NAK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Raw(c.frame, 1), Bytes{c.answer}) << c.what;
    Bytes reply;
    ASSERT_TRUE(Request({CMD_RELEASE}, &reply)) << c.what;
    EXPECT_EQ(LastReplyFrame(), release) << c.what;
  }
}

// The loader's block-write and run tags mean nothing to the agent: it
// acknowledges and ignores them, and the flash routines it copied into RAM
// keep running unguarded (the emulator once took them for a newly started
// program and stopped on their data).
TEST_F(Service, LoaderTagsSentToTheAgentLeaveItServing) {
  Begin(Part("AM29LV400BB"));
  const Bytes blockWrite = {CMD_WRITE_BLOCK, 0x00, 0x00, 0xFF, 0xF0, 0x11, 0x22, 0x33, 0x44};
  const struct {
    const char* what;
    std::vector<Bytes> frames;
  } cases[] = {
      {"run request", {Frame({CMD_RUN})}},
      {"block write", {Frame(blockWrite)}},
      {"block write, then run request", {Frame(blockWrite), Frame({CMD_RUN})}},
  };
  for (const auto& c : cases) {
    for (const Bytes& frame : c.frames) EXPECT_EQ(Raw(frame, 1), Bytes{ACK}) << c.what;
    EXPECT_STATUS(Identify(), FLASH_OK) << c.what;
    EXPECT_STATUS(StatusOf(Payload(CMD_BLANK_CHECK, {0, 0x100})), FLASH_OK) << c.what;
    ChipSim::GuardReport guard = ChipSim::Guard(Chip());
    EXPECT_FALSE(guard.hit) << c.what << ": " << ChipSim::FormatGuard(guard);
    EXPECT_STATUS(Release(), FLASH_OK) << c.what;
  }
}

// Counts that the frame does not carry, or that do not fit a reply, are
// refused as out of range; the flash stays as it was.
TEST_F(Service, DataCountsAreBoundedByTheFrame) {
  Begin(Part("AM29LV400BB"));
  ASSERT_STATUS(Identify(), FLASH_OK);
  Bytes big = Payload(CMD_PROGRAM, {0, 1025});
  big.resize(9 + 1025, 0x00);
  struct Case {
    const char* what;
    Bytes request;
    uint32_t status;
    size_t replyLength;
  } cases[] = {
      {"program count beyond the data", Payload(CMD_PROGRAM, {0, 5, 0}), FLASH_ERR_RANGE, 5},
      {"program count above 1024", big, FLASH_ERR_RANGE, 5},
      {"check count beyond the data", Payload(CMD_CHECK_PROGRAMMABLE, {0, 5, 0}), FLASH_ERR_RANGE, 5},
      {"read count above 1024", Payload(CMD_READ, {0, 1025}), FLASH_ERR_RANGE, 5},
      {"read count 1024", Payload(CMD_READ, {0, 1024}), FLASH_OK, 1029},
      {"read count 0", Payload(CMD_READ, {0, 0}), FLASH_OK, 5},
  };
  for (const Case& c : cases) {
    Bytes reply;
    ASSERT_TRUE(Request(c.request, &reply)) << c.what;
    EXPECT_STATUS(Status(reply), c.status) << c.what;
    EXPECT_EQ(reply.size(), c.replyLength) << c.what;
  }
  std::vector<uint8_t> flash = ChipSim::FlashContent(Chip());
  EXPECT_EQ(std::count(flash.begin(), flash.end(), 0xFF), long(flash.size()));
}

// The end of the connection is answered with the tag alone; then the agent
// runs its exit: back to the boot ROM, or parked on the 0x23 family.
TEST_F(Service, EndConnectionAnswersAndExits) {
  for (uint8_t family : {uint8_t(0x30), uint8_t(0x23)}) {
    SCOPED_TRACE(int(family));
    ChipSim::Options o = Part("AM29LV400BB");
    o.chipId = family;
    Begin(o);
    Bytes reply;
    ASSERT_TRUE(Request({CMD_END_CONNECTION}, &reply));
    EXPECT_EQ(LastReplyFrame(), (Bytes{0x00, 0x01, ReplyTag(CMD_END_CONNECTION), 0xDC}));
    std::vector<ChipSim::RegisterWrite> writes;
    for (int i = 0; i < 100 && writes.size() < 2; ++i) {
      writes.clear();
      for (const ChipSim::RegisterWrite& w : ChipSim::RegisterWrites(Chip())) {
        if (w.address == 0x80010070 || w.address == 0x80010074 || w.address == 0x80010220 || w.address == 0x80010208) {
          writes.push_back(w);
        }
      }
      if (family == 0x30 && ChipSim::InBootRom(Chip())) break;
      usleep(10000);
    }
    if (family == 0x23) {
      ASSERT_GE(writes.size(), 2u);
      EXPECT_EQ(writes[writes.size() - 2].address, 0x80010070u);
      EXPECT_EQ(writes[writes.size() - 2].value, 0x0CCCu);
      EXPECT_EQ(writes.back().address, 0x80010074u);
      EXPECT_EQ(writes.back().value, 0x0001u);
    } else {
      EXPECT_TRUE(ChipSim::InBootRom(Chip()));
    }
    SerialPort::Close();
    TargetConnection::Current.openFlag = 0;
    EXPECT_EQ(Finish(), "");
  }
}

}  // namespace
