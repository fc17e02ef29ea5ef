// The protocol decoder: frames named by their tags, fields decoded from
// the layouts of protocol.h, and the trace line both ends write.
#include "protocol/protocol_decode.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "protocol/protocol.h"

namespace ProtocolDecode {
namespace {

// Turns raw frame bytes into readable text for a trace. Describe looks up the first byte in a
// table built from PROTOCOL_COMMANDS, picks the request or reply layout by the tag's low bit, and
// walks that layout's name:type words. One Cursor passes through the field printers, so position
// and short-read flag carry from field to field, and what is left at the end decides the closing
// remark.
constexpr size_t BYTES_SHOWN = 16;

// A command's name and field layouts, as protocol/protocol.h lists them.
struct Tag {
  uint8_t tag;
  const char* name;
  const char* request;
  const char* reply;
};

// PROTOCOL_COMMANDS applies this macro to each command it lists, so a command added there appears
// in the table without a change here.
#define TRACE_TAG(name, tag, request, reply) {tag, #name, request, reply},
const Tag TAGS[] = {PROTOCOL_COMMANDS(TRACE_TAG)};
#undef TRACE_TAG

// Bit 0 only tells reply from request and is masked off, so 0x12 and 0x13 find the same entry; the
// table's own tags must therefore be even.
const Tag* FindTag(uint8_t tag) {
  for (const Tag& t : TAGS)
    if (t.tag == (tag & 0xFE)) return &t;
  return nullptr;
}

// Reads fields from a payload, noting when it runs out.
struct Cursor {
  const std::vector<uint8_t>& p;
  size_t at;
  bool shortRead = false;
  // Big-endian: the bytes 12 34 read as 0x1234. When the payload ends early, the bytes read so far
  // are returned and shortRead stays set.
  uint32_t Get(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) {
      if (at >= p.size()) {
        shortRead = true;
        return v;
      }
      v = (v << 8) | p[at++];
    }
    return v;
  }
};

void PutHex(std::ostringstream& out, uint32_t v, int digits) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%0*" PRIX32, digits, v);
  out << buf;
}

void PutBytes(std::ostringstream& out, Cursor& c) {
  size_t n = c.p.size() - c.at;
  out << "[" << n << " bytes";
  for (size_t i = 0; i < n && i < BYTES_SHOWN; i++) {
    char buf[4];
    snprintf(buf, sizeof buf, " %02X", c.p[c.at + i]);
    out << buf;
  }
  out << (n > BYTES_SHOWN ? " ...]" : "]");
  c.at = c.p.size();
}

void PutText(std::ostringstream& out, Cursor& c) {
  out << '"';
  while (c.at < c.p.size() && c.p[c.at] != 0) {
    char ch = char(c.p[c.at++]);
    out << (ch >= 0x20 && ch < 0x7F ? ch : '?');
  }
  // Without a closing zero, the step below leaves the position one past the end. The flag makes
  // Describe stop before PutBytes could subtract that position from the size.
  if (c.at >= c.p.size()) c.shortRead = true;
  c.at++;
  out << '"';
}

void PutRegions(std::ostringstream& out, Cursor& c) {
  uint32_t count = c.Get(1);
  out << count << "{";
  // The short-read test keeps a count larger than the payload from printing up to 255 empty
  // regions.
  for (uint32_t i = 0; i < count && !c.shortRead; i++) {
    uint32_t sectors = c.Get(4);
    uint32_t size = c.Get(4);
    out << (i ? " " : "") << sectors << "x" << size;
  }
  out << "}";
}

void PutField(std::ostringstream& out, Cursor& c, const std::string& field) {
  // A word without a colon serves as both name and type, because npos + 1 wraps to 0.
  size_t colon = field.find(':');
  std::string name = field.substr(0, colon), type = field.substr(colon + 1);
  out << " " << name << "=";
  if (type == "u8")
    PutHex(out, c.Get(1), 2);
  else if (type == "u16")
    PutHex(out, c.Get(2), 4);
  else if (type == "u32")
    PutHex(out, c.Get(4), 8);
  else if (type == "text")
    PutText(out, c);
  else if (type == "regions")
    PutRegions(out, c);
  else
    PutBytes(out, c);
}

}  // namespace

std::string TagName(uint8_t tag) {
  const Tag* t = FindTag(tag);
  if (!t) return "";
  return std::string(t->name) + (tag & 1 ? " reply" : "");
}

std::string Describe(const std::vector<uint8_t>& payload) {
  std::ostringstream out;
  if (payload.empty()) return "empty frame";
  uint8_t tag = payload[0];
  const Tag* t = FindTag(tag);
  if (!t) {
    out << "unknown tag ";
    PutHex(out, tag, 2);
    Cursor c{payload, 1};
    PutField(out, c, "data:bytes");
    return out.str();
  }
  out << TagName(tag);
  Cursor c{payload, 1};
  std::istringstream fields(tag & 1 ? t->reply : t->request);
  std::string field;
  while (fields >> field && !c.shortRead) PutField(out, c, field);
  // A short read is tested first, since the position may then lie beyond the payload.
  if (c.shortRead)
    out << " (short)";
  else if (c.at < payload.size())
    out << " (+" << payload.size() - c.at << " extra bytes)";
  return out.str();
}

std::string AnswerText(uint8_t byte) {
  if (byte == ACK) return "ACK";
  if (byte == NAK) return "NAK";
  char buf[48];
  snprintf(buf, sizeof buf, "byte 0x%02X where an acknowledgement was due", byte);
  return buf;
}

std::string TraceLine(double milliseconds, const char* direction, const std::string& text) {
  char stamp[32];
  snprintf(stamp, sizeof stamp, "%14.6f ms", milliseconds);
  return std::string(stamp) + "  " + direction + "  " + text + "\n";
}

}  // namespace ProtocolDecode
