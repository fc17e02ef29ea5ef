// Fuzz target for the chip's replies through the link layer: the input is
// every byte the chip sends, starting with its answer to the identify
// request. The platform's serial calls are served here from the input; a
// read past its end returns what is left, as a read time-out does. The
// identify reply is parsed into name and maker buffers and a region array
// that are separately allocated at their exact capacities, so
// AddressSanitizer reports any write past them. Each result is checked
// against a plain reading of the same bytes: the frame is taken only when
// complete with a good checksum, and the reply only when its fields fill
// it exactly and fit their buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/flash_commands.h"
#include "link/packet_link.h"
#include "link/serial_port.h"
#include "platform/platform.h"

namespace {

const Platform::SerialHandle FUZZ_HANDLE = 3;
// The identify request the host must send: its tag and four zero words.
const uint8_t IDENTIFY_FRAME[] = {0x00, 0x11, CMD_IDENTIFY, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE9};

const uint8_t* gInput = nullptr;
size_t gInputSize = 0;
size_t gInputAt = 0;
// What the host wrote; anything beyond the capacity is itself a fault.
uint8_t gWritten[64];
uint32_t gWrittenCount = 0;

void Feed(const uint8_t* data, size_t size) {
  gInput = data;
  gInputSize = size;
  gInputAt = 0;
  gWrittenCount = 0;
}

// A frame at the start of bytes as the link must read it: complete when
// the header and the whole body, with at most REPLY_MAX payload bytes, are
// there; good when its checksum also holds.
struct FrameView {
  bool complete;
  bool good;
  uint32_t length;
};

FrameView ReadFrameView(const uint8_t* bytes, size_t size) {
  FrameView v = {false, false, 0};
  if (size < 2) return v;
  v.length = uint32_t(bytes[0]) << 8 | bytes[1];
  if (v.length > REPLY_MAX || size < v.length + 3u) return v;
  v.complete = true;
  v.good = FrameChecksum(bytes, v.length + 3) == 0;
  return v;
}

// Checks that the host answered a complete frame, with ACK exactly when it
// was good, and kept quiet about an incomplete one; writtenBefore is what
// had been written before the frame.
void CheckAnswer(const FrameView& v, uint32_t writtenBefore) {
  if (!v.complete) {
    if (gWrittenCount != writtenBefore) std::abort();
    return;
  }
  if (gWrittenCount != writtenBefore + 1) std::abort();
  if (gWritten[writtenBefore] != (v.good ? ACK : NAK)) std::abort();
}

// Reads big-endian fields from a reply payload, noting any read past it.
struct PayloadReader {
  const uint8_t* bytes;
  uint32_t length;
  uint32_t at;
  bool overrun;
};

uint32_t Take(PayloadReader* r, uint32_t width) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < width; ++i) {
    if (r->at >= r->length) {
      r->overrun = true;
      return 0;
    }
    v = v << 8 | r->bytes[r->at++];
  }
  return v;
}

// The text at the reader with its zero, which must lie within the payload
// and within capacity bytes; nullptr otherwise.
const char* TakeText(PayloadReader* r, uint32_t capacity) {
  uint32_t room = r->length - r->at < capacity ? r->length - r->at : capacity;
  const void* zero = std::memchr(r->bytes + r->at, 0, room);
  if (!zero) {
    r->overrun = true;
    return nullptr;
  }
  const char* text = reinterpret_cast<const char*>(r->bytes + r->at);
  r->at = uint32_t(static_cast<const uint8_t*>(zero) - r->bytes) + 1;
  return text;
}

// Whether RequestIdentify must accept the payload, and then whether what
// it returned matches the payload's fields.
bool IdentifyAccepted(const uint8_t* payload, uint32_t length, const FlashInfo& info, uint32_t interleave,
                      uint32_t eraseSuspend, bool check) {
  PayloadReader r = {payload, length, 0, false};
  if (Take(&r, 1) != CMD_IDENTIFY + 1u) return false;
  uint32_t status = Take(&r, 4);
  uint32_t wantInterleave = Take(&r, 4);
  uint32_t wantSuspend = Take(&r, 4);
  const char* name = TakeText(&r, FLASH_TEXT_CAPACITY);
  if (!name) return false;
  const char* maker = TakeText(&r, FLASH_TEXT_CAPACITY);
  if (!maker) return false;
  uint32_t deviceId = Take(&r, 2);
  uint32_t makerId = Take(&r, 2);
  uint32_t size = Take(&r, 4);
  uint32_t regionCount = Take(&r, 1);
  if (r.overrun || regionCount > FLASH_REGION_CAPACITY) return false;
  bool same = true;
  for (uint32_t i = 0; i < regionCount; ++i) {
    uint32_t sectorCount = Take(&r, 4);
    uint32_t sectorSize = Take(&r, 4);
    if (check) same = same && info.regions[i].sectorCount == sectorCount && info.regions[i].sectorSize == sectorSize;
  }
  uint32_t commandSet = Take(&r, 1);
  uint32_t flags = Take(&r, 2);
  if (r.overrun || r.at != length) return false;
  if (check) {
    same = same && LastAgentStatus == status && interleave == wantInterleave && eraseSuspend == wantSuspend &&
           std::strcmp(info.name, name) == 0 && std::strcmp(info.maker, maker) == 0 && info.deviceId == deviceId &&
           info.makerId == makerId && info.size == size && info.regionCount == regionCount &&
           info.commandSet == commandSet && info.flags == flags;
    if (!same) std::abort();
  }
  return true;
}

// The identify exchange on the input: the chip's answer to the request,
// then its reply frame.
void FuzzIdentify(const uint8_t* data, size_t size) {
  Feed(data, size);
  std::memset(PacketBuffer, 0, sizeof PacketBuffer);
  char* name = static_cast<char*>(std::malloc(FLASH_TEXT_CAPACITY));
  char* maker = static_cast<char*>(std::malloc(FLASH_TEXT_CAPACITY));
  FlashRegion* regions = static_cast<FlashRegion*>(std::malloc(FLASH_REGION_CAPACITY * sizeof(FlashRegion)));
  FlashInfo info = {name, maker, 0, 0, 0, regions, 0, 0, 0};
  uint32_t interleave = 0;
  uint32_t eraseSuspend = 0;
  uint32_t ok = RequestIdentify(0, 0, &interleave, &eraseSuspend, &info);

  if (gWrittenCount < sizeof IDENTIFY_FRAME || std::memcmp(gWritten, IDENTIFY_FRAME, sizeof IDENTIFY_FRAME) != 0) {
    std::abort();
  }
  bool acked = size >= 1 && data[0] == ACK;
  FrameView v = ReadFrameView(data + 1, acked ? size - 1 : 0);
  if (acked)
    CheckAnswer(v, sizeof IDENTIFY_FRAME);
  else if (gWrittenCount != sizeof IDENTIFY_FRAME)
    std::abort();
  bool framed = acked && v.complete && v.good;
  bool accepted = framed && IdentifyAccepted(data + 3, v.length, info, interleave, eraseSuspend, false);
  if ((ok != 0) != accepted) std::abort();
  if (ok) IdentifyAccepted(data + 3, v.length, info, interleave, eraseSuspend, true);
  std::free(regions);
  std::free(maker);
  std::free(name);
}

// A bare frame on the input into a buffer of exactly PacketBuffer's size.
void FuzzFrame(const uint8_t* data, size_t size) {
  Feed(data, size);
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(PACKET_BUFFER_SIZE));
  uint32_t n = 0xA5A5A5A5;
  uint32_t ok = ReceiveFrame(buffer, &n);
  FrameView v = ReadFrameView(data, size);
  CheckAnswer(v, 0);
  if ((ok != 0) != (v.complete && v.good)) std::abort();
  if (ok && (n != v.length || std::memcmp(buffer, data + 2, n + 1) != 0)) std::abort();
  std::free(buffer);
}

}  // namespace

namespace Platform {

void Sleep(uint32_t) {}

SerialHandle SerialOpen(const char*) {
  return FUZZ_HANDLE;
}

bool SerialGetTimeouts(SerialHandle, SerialTimeouts* timeouts) {
  *timeouts = {};
  return true;
}

bool SerialSetTimeouts(SerialHandle, const SerialTimeouts&) {
  return true;
}

bool SerialGetLine(SerialHandle, SerialLineSettings* line) {
  *line = {};
  return true;
}

bool SerialSetLine(SerialHandle, const SerialLineSettings&) {
  return true;
}
bool SerialPurge(SerialHandle, uint32_t) {
  return true;
}

bool SerialRead(SerialHandle h, void* buffer, uint32_t count, uint32_t* got) {
  if (h != FUZZ_HANDLE) std::abort();
  size_t left = gInputSize - gInputAt;
  uint32_t n = count < left ? count : uint32_t(left);
  if (n) std::memcpy(buffer, gInput + gInputAt, n);
  gInputAt += n;
  *got = n;
  return true;
}

bool SerialWrite(SerialHandle h, const void* buffer, uint32_t count, uint32_t* put) {
  if (h != FUZZ_HANDLE || count > sizeof gWritten - gWrittenCount) std::abort();
  std::memcpy(gWritten + gWrittenCount, buffer, count);
  gWrittenCount += count;
  *put = count;
  return true;
}

void SerialClose(SerialHandle) {}

}  // namespace Platform

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!SerialPort::Open("FUZZ", 38400)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzIdentify(data, size);
  if (size >= 1) FuzzFrame(data + 1, size - 1);
  return 0;
}
