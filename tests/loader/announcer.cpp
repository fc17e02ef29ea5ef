// The loader tests' stand-in agent: announces itself as the flash agent
// does (reply 0x05), then answers the end of the connection (0x23) and
// stops. Everything else is acknowledged and ignored.
#include "target/common/frame.h"

namespace {

constexpr uint32_t REQUEST_BUFFER_SIZE = 64;

uint8_t RequestBuffer[REQUEST_BUFFER_SIZE];
uint8_t ReplyBuffer[4];

void SendReply(uint8_t tag) {
  ReplyBuffer[0] = tag;
  SendFrame(ReplyBuffer, 1);
}

}  // namespace

// Called by the flash agent's start-up; returns once the end of the
// connection is answered.
extern "C" void AgentMain() {
  SendReply(ReplyTag(CMD_RUN));
  for (;;) {
    uint32_t n;
    if (!ReceiveFrame(RequestBuffer, REQUEST_BUFFER_SIZE, &n) || n == 0) continue;
    if (RequestBuffer[0] == CMD_END_CONNECTION) break;
  }
  SendReply(ReplyTag(CMD_END_CONNECTION));
}

// Unlike the flash agent's exit, the stand-in stops where it is.
extern "C" [[noreturn]] void AgentExit() {
  for (;;) {
  }
}
