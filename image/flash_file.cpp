// Flash files: the format told by content, the placement of the data and
// the checks that apply to every format.
#include "image/flash_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "image/flash_file_readers.h"

namespace FlashFile {
namespace {

const uint8_t ELF_MAGIC[4] = {0x7F, 'E', 'L', 'F'};

bool IsHexDigit(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The first line of the file: from its first character up to the line end.
std::vector<uint8_t> FirstLine(const std::vector<uint8_t>& file) {
  auto end = std::find(file.begin(), file.end(), uint8_t('\n'));
  std::vector<uint8_t> line(file.begin(), end);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

// True when the line is lead followed only by hex digits (at least min).
bool RecordShaped(const std::vector<uint8_t>& line, size_t lead, size_t min) {
  if (line.size() < lead + min) return false;
  return std::all_of(line.begin() + long(lead), line.end(), IsHexDigit);
}

struct FaultEntry {
  Fault fault;
  const char* text;
};

const FaultEntry FAULT_TEXTS[] = {
    {Fault::NONE, "the file is usable"},
    {Fault::OPEN, "the file cannot be read"},
    {Fault::NOT_HEX, "a record holds a character that is not a hex digit"},
    {Fault::LENGTH, "a record's length does not match its byte count"},
    {Fault::CHECKSUM, "a record's checksum is wrong"},
    {Fault::RECORD_TYPE, "a record of a type the format does not have"},
    {Fault::RECORD_COUNT, "a record count differs from the data records before it"},
    {Fault::NO_END, "the file ends before its end record"},
    {Fault::NO_DATA, "the file holds no data bytes"},
    {Fault::OVERLAP, "the data overlaps data given earlier in the file"},
    {Fault::BELOW_BASE, "an address lies below the base address"},
    {Fault::ADDRESS_RANGE, "the data runs past the 32-bit address space"},
    {Fault::OUT_OF_FLASH, "the data lies past the end of the flash"},
    {Fault::ELF_HEADER, "not a 32-bit ELF file"},
    {Fault::ELF_SEGMENT, "a loadable segment lies outside the file"},
    {Fault::OFFSET_WITH_ADDRESSES, "--offset places raw data only; this file carries its own addresses (see --base)"},
};

// Refuses the first piece (in file order) that gives a byte an earlier
// piece gave already.
void RefuseOverlaps(Result* r) {
  std::vector<size_t> order(r->content.pieces.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const std::vector<Piece>& p = r->content.pieces;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return p[a].address != p[b].address ? p[a].address < p[b].address : a < b; });
  size_t later = p.size();
  for (size_t k = 1; k < order.size(); ++k) {
    const Piece& a = p[order[k - 1]];
    const Piece& b = p[order[k]];
    if (a.address + a.length <= b.address) continue;
    later = std::min(later, std::max(order[k - 1], order[k]));
  }
  if (later == p.size()) return;
  r->fault = Fault::OVERLAP;
  r->line = p[later].line;
}

}  // namespace

const char* FormatName(Format format) {
  switch (format) {
    case Format::INTEL_HEX:
      return "Intel HEX";
    case Format::SRECORD:
      return "S-records";
    case Format::ELF:
      return "ELF";
    case Format::RAW:
      break;
  }
  return "raw";
}

Format Detect(const std::vector<uint8_t>& file) {
  if (file.size() >= sizeof ELF_MAGIC && std::memcmp(file.data(), ELF_MAGIC, sizeof ELF_MAGIC) == 0) {
    return Format::ELF;
  }
  std::vector<uint8_t> line = FirstLine(file);
  if (!line.empty() && line[0] == ':' && RecordShaped(line, 1, 10)) return Format::INTEL_HEX;
  if (line.size() >= 2 && line[0] == 'S' && line[1] >= '0' && line[1] <= '9' && RecordShaped(line, 2, 6)) {
    return Format::SRECORD;
  }
  return Format::RAW;
}

Fault AddPiece(Result* result, uint64_t address, const uint8_t* data, size_t n, uint32_t line, uint64_t base) {
  if (n == 0) return Fault::NONE;
  if (address < base) return Fault::BELOW_BASE;
  if (address + n > (uint64_t(1) << 32)) return Fault::ADDRESS_RANGE;
  Content& c = result->content;
  c.pieces.push_back({address - base, c.bytes.size(), uint32_t(n), line});
  c.bytes.insert(c.bytes.end(), data, data + n);
  return Fault::NONE;
}

Result Parse(const std::vector<uint8_t>& file, const Placement& placement) {
  Format format = Detect(file);
  Result r;
  if (format != Format::RAW && placement.hasOffset) {
    r.fault = Fault::OFFSET_WITH_ADDRESSES;
  } else if (format == Format::INTEL_HEX) {
    r = ParseIntelHex(file, placement.base);
  } else if (format == Format::SRECORD) {
    r = ParseSRecords(file, placement.base);
  } else if (format == Format::ELF) {
    r = ParseElf(file, placement.base);
  } else {
    r.fault = AddPiece(&r, placement.offset, file.data(), file.size(), 0, 0);
  }
  r.content.format = format;
  if (r.ok() && r.content.pieces.empty()) r.fault = Fault::NO_DATA;
  if (r.ok()) RefuseOverlaps(&r);
  return r;
}

Result Load(const std::string& path, const Placement& placement) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad()) {
    Result r;
    r.fault = Fault::OPEN;
    return r;
  }
  return Parse(file, placement);
}

Result CheckFits(Result parsed, uint64_t flashBytes) {
  if (!parsed.ok()) return parsed;
  for (const Piece& p : parsed.content.pieces) {
    if (p.address + p.length <= flashBytes) continue;
    parsed.fault = Fault::OUT_OF_FLASH;
    parsed.line = p.line;
    break;
  }
  return parsed;
}

std::string Describe(const Result& result) {
  const char* text = "unknown fault";
  for (const FaultEntry& e : FAULT_TEXTS) {
    if (e.fault == result.fault) text = e.text;
  }
  if (result.line == 0) return text;
  char where[48];
  std::snprintf(where, sizeof where,
                result.content.format == Format::ELF ? "program header %u: " : "line %u: ", result.line);
  return where + std::string(text);
}

uint64_t Lowest(const Content& content) {
  uint64_t low = UINT64_MAX;
  for (const Piece& p : content.pieces) low = std::min(low, p.address);
  return content.pieces.empty() ? 0 : low;
}

uint64_t End(const Content& content) {
  uint64_t end = 0;
  for (const Piece& p : content.pieces) end = std::max(end, p.address + p.length);
  return end;
}

void Overlay(const Content& content, uint64_t from, uint8_t* window, uint32_t count) {
  uint64_t to = from + count;
  for (const Piece& p : content.pieces) {
    uint64_t a = std::max(from, p.address), b = std::min(to, p.address + p.length);
    if (a >= b) continue;
    std::memcpy(window + (a - from), content.bytes.data() + p.at + (a - p.address), size_t(b - a));
  }
}

bool Touches(const Content& content, uint64_t from, uint64_t to) {
  for (const Piece& p : content.pieces) {
    if (p.address < to && p.address + p.length > from) return true;
  }
  return false;
}

bool Consecutive(const Content& content) {
  for (size_t i = 1; i < content.pieces.size(); ++i) {
    const Piece& a = content.pieces[i - 1];
    if (content.pieces[i].address != a.address + a.length) return false;
  }
  return true;
}

}  // namespace FlashFile
