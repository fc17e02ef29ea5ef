// The stage-one loader's command service. It announces itself with the
// checksum of the image the boot ROM placed at address 0, then serves the
// boot-time commands until the host starts another program. A frame that
// fails its checksum stops it for good.
#include "target/common/frame.h"

extern "C" const uint8_t __boot_image[];
extern "C" const uint8_t __image_start[];
extern "C" const uint8_t __image_end[];

namespace {

using namespace Regs;

// The values the clock setup writes.
constexpr uint16_t CLOCK_ENABLE_BITS = 0x0014;
constexpr uint16_t CLOCK_SYNTH_CTRL_VALUE = 0x0002;
constexpr uint16_t CLOCK_PLL_CTRL_VALUE = 0x000A;
constexpr uint16_t CLOCK_PLL_MODE_VALUE = 0x0000;
constexpr uint16_t CLOCK_SELECT_VALUE = 0x0040;  // 49.107 MHz, undivided
constexpr uint16_t CLOCK_SWITCH_VALUE = 0x0008;

constexpr uint16_t SSP_MODE_VALUE = 0x0880;

constexpr uint16_t UART_CTRL_RUN = 0x00D0;
constexpr uint16_t UART_CTRL_RESET = 0x8000;

constexpr uint8_t CHIP_ID_30_VALUE = 0x30;
constexpr uint16_t CHIP_ID_23_VALUE = 0x0023;
constexpr uint16_t CHIP_CONFIG_VARIANT = 1u << 6;
constexpr uint8_t VARIANT_OTHER_CHIP = 2;

constexpr uint32_t CPU_CYCLES_PER_MS = 49107;

struct RequestLayout {
  uint8_t tag;
  uint8_t length;  // tag and fields; a shorter request is ignored
};

// clang-format off
constexpr RequestLayout REQUEST_LAYOUTS[] = {
    // tag               length
    {CMD_SET_SPEED,       7},
    {CMD_WRITE_BLOCK,     5},
    {CMD_RUN,             5},
    {CMD_SET_CLOCK_SHIFT, 2},
    {CMD_SETUP_CLOCK,     12},
    {CMD_GET_CHIP_ID,     1},
    {CMD_GET_VARIANT,     1},
    {CMD_GET_CONFIG,      1},
    {CMD_GET_CLOCK_CODE,  1},
};
// clang-format on

// The largest reply (tag and a 16-bit value) framed in place; the largest
// request (an agent block behind tag and address) and its checksum.
constexpr uint32_t REPLY_BUFFER_SIZE = 3 + FRAME_OVERHEAD;
constexpr uint32_t REQUEST_BUFFER_SIZE = WRITE_BLOCK_FIELD + AGENT_BLOCK_MAX + 1;

uint8_t ReplyBuffer[REPLY_BUFFER_SIZE];
uint32_t ReceivedLength;
uint8_t RequestBuffer[REQUEST_BUFFER_SIZE];

// Busy-waits about n processor cycles: n / 4 rounds of a two-instruction
// count-down loop. n is at least 4. (Inline Thumb assembly is in divided
// syntax, where SUB on a low register sets the flags.)
[[gnu::noinline]] void Delay(uint32_t n) {
  uint32_t rounds = n / 4;
  asm volatile("1: sub %0, #1\n\tbne 1b" : "+l"(rounds) : : "cc");
}

void DelayMs(uint32_t ms) {
  Delay(ms * CPU_CYCLES_PER_MS);
}

void UartRestart() {
  Reg16(UART_CTRL) = UART_CTRL_RUN;
  Reg16(UART_CTRL) = UART_CTRL_RESET | UART_CTRL_RUN;
  Reg16(UART_CTRL) = UART_CTRL_RUN;
}

uint32_t BigEndian(const uint8_t* p, uint32_t size) {
  uint32_t v = 0;
  while (size--) v = v << 8 | *p++;
  return v;
}

// Sends the reply frame tag, then the low `size` bytes (0 to 2) of value,
// big-endian. The host's answer byte is read and not examined: a reply is
// never repeated.
void SendReply(uint8_t tag, uint32_t size, uint32_t value) {
  ReplyBuffer[0] = tag;
  ReplyBuffer[1] = uint8_t(size == 2 ? value >> 8 : value);
  ReplyBuffer[2] = uint8_t(value);
  SendFrame(ReplyBuffer, size + 1);
}

// The two's-complement checksum of the loader's image as it lies where the
// boot ROM placed it, so a match tells the host the upload arrived intact.
uint8_t BootImageChecksum() {
  uint32_t length = uint32_t(__image_end - __image_start);
  uint8_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum += __boot_image[i];
  return uint8_t(-sum);
}

uint32_t RequestLength(uint8_t tag) {
  for (const RequestLayout& layout : REQUEST_LAYOUTS) {
    if (layout.tag == tag) return layout.length;
  }
  return 0;
}

uint8_t ChipId() {
  if (uint8_t(Reg16(CHIP_ID_30)) == CHIP_ID_30_VALUE) return CHIP_ID_30_VALUE;
  if (Reg16(CHIP_ID_23) == CHIP_ID_23_VALUE) return CHIP_ID_23_VALUE;
  return 0;
}

uint8_t VariantFlag() {
  if (uint8_t(Reg16(CHIP_ID_30)) != CHIP_ID_30_VALUE) return VARIANT_OTHER_CHIP;
  return (Reg16(CHIP_CONFIG) & CHIP_CONFIG_VARIANT) ? 1 : 0;
}

// Sends the first `count` bytes of the synthesizer message, the last one to
// the port's last-byte register, and switches the chip to its working
// clock; the UART then gets the divisor that keeps its speed.
void SetupClock(uint16_t divisor, uint8_t count, const uint8_t* message) {
  Delay(50000);
  Reg16(CLOCK_ENABLE) = Reg16(CLOCK_ENABLE) | CLOCK_ENABLE_BITS;
  Reg16(CLOCK_SYNTH_CTRL) = CLOCK_SYNTH_CTRL_VALUE;
  Reg16(SSP_MODE) = SSP_MODE_VALUE;
  for (uint32_t i = 0; i + 1 < count; ++i) Reg16(SSP_DATA) = message[i];
  Reg16(SSP_LAST) = message[count - 1];
  Delay(250000);
  Reg16(CLOCK_PLL_CTRL) = CLOCK_PLL_CTRL_VALUE;
  Reg16(CLOCK_PLL_MODE) = CLOCK_PLL_MODE_VALUE;
  Delay(1500000);
  Reg16(CLOCK_SELECT) = CLOCK_SELECT_VALUE;
  Reg16(CLOCK_SWITCH) = CLOCK_SWITCH_VALUE;
  Reg16(UART_DIVISOR) = divisor;
}

[[noreturn]] void Halt() {
  for (;;) {
  }
}

}  // namespace

// Serves requests until CMD_RUN and returns its start address. Requests
// shorter than their command's fields are acknowledged and ignored, like
// unknown tags, so a short CMD_WRITE_BLOCK can never copy a wrapped count.
extern "C" uint32_t LoaderMain() {
  DelayMs(1);
  UartRestart();
  UartWriteByte(ACK);
  SendReply(ReplyTag(CMD_BOOT_UPLOAD), 1, BootImageChecksum());
  for (;;) {
    if (!ReceiveFrame(RequestBuffer, REQUEST_BUFFER_SIZE, &ReceivedLength)) Halt();
    const uint8_t tag = RequestBuffer[0];
    const uint8_t* fields = RequestBuffer + 1;
    if (ReceivedLength < RequestLength(tag)) continue;
    switch (tag) {
      case CMD_SET_SPEED:
        SendReply(ReplyTag(tag), 0, 0);
        Reg16(UART_DIVISOR) = uint16_t(BigEndian(fields + 4, 2));
        UartRestart();
        break;
      case CMD_WRITE_BLOCK: {
        uint8_t* to = reinterpret_cast<uint8_t*>(BigEndian(fields, 4));
        for (uint32_t i = WRITE_BLOCK_FIELD; i < ReceivedLength; ++i) *to++ = RequestBuffer[i];
        SendReply(ReplyTag(tag), 0, 0);
        break;
      }
      case CMD_RUN:
        return BigEndian(fields, 4);
      case CMD_SET_CLOCK_SHIFT:
        Reg16(CLOCK_SHIFT) = fields[0];
        SendReply(ReplyTag(tag), 0, 0);
        break;
      case CMD_SETUP_CLOCK:
        SetupClock(uint16_t(BigEndian(fields, 2)), fields[2], fields + 3);
        SendReply(ReplyTag(tag), 0, 0);
        break;
      case CMD_GET_CHIP_ID:
        SendReply(ReplyTag(tag), 1, ChipId());
        break;
      case CMD_GET_VARIANT:
        SendReply(ReplyTag(tag), 1, VariantFlag());
        break;
      case CMD_GET_CONFIG:
        SendReply(ReplyTag(tag), 2, Reg16(CHIP_CONFIG));
        break;
      case CMD_GET_CLOCK_CODE:
        SendReply(ReplyTag(tag), 2, Reg16(CLOCK_CODE));
        break;
      default:
        break;
    }
  }
}
