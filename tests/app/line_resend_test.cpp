// The command line's second try on the scripted line: a refused request
// goes again, a request whose reply was lost goes again only when serving
// it twice does no harm, the tries are bounded, and without a LineResend
// (the handheld) every exchange is tried once.
#include <functional>
#include <optional>

#include "app/line_resend.h"
#include "link/flash_commands.h"
#include "link/packet_link.h"
#include "tests/link/link_fixture.h"

namespace {

using ChipScripts::StatusReply;
using FakeChip::ACK;
using FakeChip::Append;
using FakeChip::Exchange;
using FakeChip::Expect;
using FakeChip::Frame;
using FakeChip::FrameBadChecksum;
using FakeChip::NAK;
using FakeChip::Send;

const Bytes PROGRAM_DATA(16, 0x5A);

Bytes ProgramRequest() {
  Bytes r = {CMD_PROGRAM};
  FakeChip::PutU32(&r, 0x100);
  FakeChip::PutU32(&r, uint32_t(PROGRAM_DATA.size()));
  return FakeChip::Concat(r, PROGRAM_DATA);
}

Bytes EraseRequest() {
  Bytes r = {CMD_ERASE_SECTOR};
  FakeChip::PutU32(&r, 0x8000);
  FakeChip::PutU32(&r, 0x2000);
  return r;
}

Bytes ChecksumRequest() {
  Bytes r = {CMD_FLASH_CRC};
  FakeChip::PutU32(&r, 0);
  FakeChip::PutU32(&r, 0x1000);
  FakeChip::PutU16(&r, 0xFFFF);
  return r;
}

Bytes ChecksumReply() {
  Bytes r = StatusReply(CMD_FLASH_CRC, FLASH_OK);
  FakeChip::PutU16(&r, 0xBEEF);
  return r;
}

// The request refused n times.
Script Refused(const Bytes& request, int n) {
  Script s;
  for (int i = 0; i < n; ++i) Append(&s, {Expect(Frame(request), "request"), Send({NAK}, "NAK")});
  return s;
}

// The request taken, its reply damaged on the way (the host answers NAK).
Script ReplyDamaged(const Bytes& request, const Bytes& reply) {
  return {Expect(Frame(request), "request"), Send({ACK}, "ACK"), Send(FrameBadChecksum(reply), "damaged reply"),
          Expect({NAK}, "NAK to the damaged reply")};
}

// The request taken, its reply cut after three bytes: the host drops what
// comes, then gives the chip the answer it waits for.
Script ReplyCut(const Bytes& request, const Bytes& reply) {
  Bytes head = Frame(reply);
  head.resize(3);
  return {Expect(Frame(request), "request"), Send({ACK}, "ACK"), Send(head, "reply cut short"),
          Expect({NAK}, "answer after the quiet line")};
}

Script Then(Script s, const Script& more) {
  Append(&s, more);
  return s;
}

uint32_t Program() {
  return FlashProgram(0x100, PROGRAM_DATA.data(), uint32_t(PROGRAM_DATA.size()));
}

uint32_t Erase() {
  return FlashEraseSector(0x8000, 0x2000);
}

uint32_t Checksum() {
  uint16_t crc = 0;
  uint32_t r = FlashChecksum(0, 0x1000, 0xFFFF, &crc);
  return r == FLASH_OK && crc != 0xBEEF ? ERR_NOT_OPEN : r;  // a wrong value shows as another result
}

uint32_t EndTheConnection() {
  return EndConnection() ? FLASH_OK : ERR_LINK;
}

struct Case {
  const char* name;
  bool resend;  // a LineResend lives: the command line
  Script script;
  std::function<uint32_t()> operation;
  uint32_t result;
  uint32_t resent;
  LinkFault fault;  // after a failure: the link's fault of the last try
};

const Bytes PROGRAM_OK = StatusReply(CMD_PROGRAM, FLASH_OK);
const Bytes ERASE_OK = StatusReply(CMD_ERASE_SECTOR, FLASH_OK);

const Case CASES[] = {
    {"RefusedProgramGoesAgain", true,
     Then(Refused(ProgramRequest(), 1), Exchange(ProgramRequest(), PROGRAM_OK, "program")), Program, FLASH_OK, 1,
     LINK_FAULT_NONE},
    {"RefusedEraseGoesAgain", true, Then(Refused(EraseRequest(), 2), Exchange(EraseRequest(), ERASE_OK, "erase")),
     Erase, FLASH_OK, 2, LINK_FAULT_NONE},
    {"DamagedChecksumReplyAsksAgain", true,
     Then(ReplyDamaged(ChecksumRequest(), ChecksumReply()), Exchange(ChecksumRequest(), ChecksumReply(), "crc")),
     Checksum, FLASH_OK, 1, LINK_FAULT_NONE},
    {"CutProgramReplyProgramsTheSameBytesAgain", true,
     Then(ReplyCut(ProgramRequest(), PROGRAM_OK), Exchange(ProgramRequest(), PROGRAM_OK, "program")), Program, FLASH_OK,
     1, LINK_FAULT_NONE},
    {"LostEraseReplyIsNotAskedAgain", true, ReplyDamaged(EraseRequest(), ERASE_OK), Erase, ERR_LINK, 0,
     LINK_FAULT_REPLY_CHECKSUM},
    {"GivesUpAfterItsTries", true, Refused(ProgramRequest(), int(LineResend::TRIES)), Program, ERR_LINK,
     LineResend::TRIES - 1, LINK_FAULT_NAK},
    {"TheEndOfTheConnectionGoesOnce", true, Refused({CMD_END_CONNECTION}, 1), EndTheConnection, ERR_LINK, 0,
     LINK_FAULT_NAK},
    {"WithoutItARefusedProgramFails", false, Refused(ProgramRequest(), 1), Program, ERR_LINK, 0, LINK_FAULT_NAK},
    {"WithoutItADamagedReplyFails", false, ReplyDamaged(ChecksumRequest(), ChecksumReply()), Checksum, ERR_LINK, 0,
     LINK_FAULT_REPLY_CHECKSUM},
};

class Resend : public Line, public ::testing::WithParamInterface<Case> {};

TEST_P(Resend, TriesAsTheRequestAllows) {
  const Case& c = GetParam();
  std::optional<LineResend> resend;
  if (c.resend) resend.emplace();
  Begin(c.script, 115200);
  EXPECT_EQ(c.operation(), c.result);
  if (c.result != FLASH_OK) {
    EXPECT_EQ(LastLinkFault, c.fault) << LinkFaultText(LastLinkFault);
  }
  if (resend) {
    EXPECT_EQ(resend->Resent(), c.resent);
  }
  End();  // the script ran out and nothing more was written
}

INSTANTIATE_TEST_SUITE_P(Exchanges, Resend, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
