// The flash agent's command service. It announces itself to the host and
// serves requests until the host ends the connection.
#include "frame.h"

namespace {

constexpr uint8_t CMD_RUN_REPLY = 0x05;
constexpr uint8_t CMD_END_CONNECTION = 0x22;
constexpr uint32_t REQUEST_BUFFER_SIZE = 1036;
constexpr uint32_t REPLY_BUFFER_SIZE = 1032;

uint8_t RequestBuffer[REQUEST_BUFFER_SIZE];
uint8_t ReplyBuffer[REPLY_BUFFER_SIZE];

void SendReply(uint8_t tag) {
  ReplyBuffer[0] = tag;
  SendFrame(ReplyBuffer, 1);
}

}  // namespace

extern "C" void AgentMain() {
  SendReply(CMD_RUN_REPLY);
  for (;;) {
    uint32_t n;
    if (!ReceiveFrame(RequestBuffer, REQUEST_BUFFER_SIZE, &n)) continue;
    if (n == 0) continue;
    if (RequestBuffer[0] == CMD_END_CONNECTION) {
      SendReply(CMD_END_CONNECTION + 1);
      return;
    }
  }
}

// Hands the chip back: the 0x23 family parks its clocks and stops, every
// other family restores its clock registers and re-enters the boot ROM.
extern "C" [[noreturn]] void AgentExit() {
  using namespace Chip;
  if (Reg16(CHIP_ID_23) == 0x23) {
    Reg16(SYS_BASE + 0x70) = 0x0CCC;
    Reg16(SYS_BASE + 0x74) = 0x0001;
    for (;;) {
    }
  }
  Reg16(SYS_BASE + 0x220) = 0x0000;
  Reg16(SYS_BASE + 0x208) = ((Reg16(CHIP_CONFIG) >> 8) & 3) == 1 ? 0x0014 : 0x0024;
  reinterpret_cast<void (*)()>(BOOT_ROM)();
  for (;;) {
  }
}
