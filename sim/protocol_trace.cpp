// The protocol trace: one line per frame or acknowledgement on the line,
// with the frame named by its tag and its fields decoded.
#include "protocol_trace.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <sstream>

#include "protocol/protocol.h"

namespace ProtocolTrace {
namespace {

constexpr size_t BYTES_SHOWN = 16;

// A command's name and field layouts, as protocol/protocol.h lists them.
struct Tag {
  uint8_t tag;
  const char* name;
  const char* request;
  const char* reply;
};

#define TRACE_TAG(name, tag, request, reply) {tag, #name, request, reply},
const Tag TAGS[] = {PROTOCOL_COMMANDS(TRACE_TAG)};
#undef TRACE_TAG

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
  if (c.at >= c.p.size()) c.shortRead = true;
  c.at++;
  out << '"';
}

void PutRegions(std::ostringstream& out, Cursor& c) {
  uint32_t count = c.Get(1);
  out << count << "{";
  for (uint32_t i = 0; i < count && !c.shortRead; i++) {
    uint32_t sectors = c.Get(4);
    uint32_t size = c.Get(4);
    out << (i ? " " : "") << sectors << "x" << size;
  }
  out << "}";
}

void PutField(std::ostringstream& out, Cursor& c, const std::string& field) {
  size_t colon = field.find(':');
  std::string name = field.substr(0, colon), type = field.substr(colon + 1);
  out << " " << name << "=";
  if (type == "u8") PutHex(out, c.Get(1), 2);
  else if (type == "u16") PutHex(out, c.Get(2), 4);
  else if (type == "u32") PutHex(out, c.Get(4), 8);
  else if (type == "text") PutText(out, c);
  else if (type == "regions") PutRegions(out, c);
  else PutBytes(out, c);
}

std::string TimeStamp(uint64_t atPs) {
  char buf[32];
  snprintf(buf, sizeof buf, "%14.6f ms", double(atPs) / 1e9);
  return buf;
}

void WriteLine(State& s, uint64_t atPs, Direction d, const std::string& text) {
  if (!s.file) return;
  fprintf(s.file, "%s  %s  %s\n", TimeStamp(atPs).c_str(), d == HOST_TO_CHIP ? "host>chip" : "chip>host",
          text.c_str());
  fflush(s.file);
}

std::string AckText(uint8_t byte) {
  if (byte == ACK) return "ACK";
  if (byte == NAK) return "NAK";
  char buf[48];
  snprintf(buf, sizeof buf, "byte 0x%02X where an acknowledgement was due", byte);
  return buf;
}

}  // namespace

bool Open(State& s, const std::string& path, std::string* error) {
  s = State();
  if (path.empty()) return true;
  s.file = fopen(path.c_str(), "w");
  if (!s.file) {
    *error = "cannot write the trace file " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void Close(State& s) {
  if (s.file) fclose(s.file);
  s.file = nullptr;
}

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
  if (c.shortRead) out << " (short)";
  else if (c.at < payload.size()) out << " (+" << payload.size() - c.at << " extra bytes)";
  return out.str();
}

Frame Feed(State& s, Direction d, uint8_t byte, uint64_t atPs) {
  Frame result;
  Stream& st = s.streams[d];
  if (st.frame.empty() && st.acksDue > 0) {
    st.acksDue--;
    WriteLine(s, atPs, d, AckText(byte));
    return result;
  }
  st.frame.push_back(byte);
  if (st.frame.size() < 3 || st.frame.size() < ((size_t(st.frame[0]) << 8) | st.frame[1]) + 3u) return result;
  uint8_t sum = 0;
  for (uint8_t b : st.frame) sum += b;
  result.complete = true;
  result.checksumGood = sum == 0;
  result.payload.assign(st.frame.begin() + 2, st.frame.end() - 1);
  st.frame.clear();
  s.streams[1 - d].acksDue++;
  WriteLine(s, atPs, d, "frame " + Describe(result.payload) + (result.checksumGood ? "" : " [checksum BAD]"));
  return result;
}

void Note(State& s, uint64_t atPs, const std::string& text) {
  if (!s.file) return;
  fprintf(s.file, "%s  note       %s\n", TimeStamp(atPs).c_str(), text.c_str());
  fflush(s.file);
}

}  // namespace ProtocolTrace
