// S-record reader: the whole file is read into memory and decoded record by
// record. Every record is checked (hex digits, byte count, checksum) and the
// file must end with its S7 terminator, so a cut-off or corrupt file is
// refused instead of being flashed.
#include "image/firmware_image.h"

#include <cstdio>
#include <cstdlib>

namespace {

enum RecordRole { RECORD_HEADER, RECORD_DATA, RECORD_COUNT, RECORD_END };

struct RecordKind {
  char type;
  uint8_t addressBytes;
  bool exactCount;  // the byte count must be address + checksum, nothing more
  RecordRole role;
};

// type  address bytes  exact count  role
const RecordKind RECORD_KINDS[] = {
    {'0', 2, false, RECORD_HEADER},
    {'3', 4, false, RECORD_DATA},
    {'5', 2, true, RECORD_COUNT},
    {'6', 3, true, RECORD_COUNT},
    {'7', 4, true, RECORD_END},
};

const RecordKind* FindKind(char type) {
  for (const RecordKind& kind : RECORD_KINDS) {
    if (kind.type == type) return &kind;
  }
  return nullptr;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The decoder's position in the text.
struct Cursor {
  const char* text;
  uint32_t count;
  uint32_t at;
};

// Reads one hex pair into *value. A line end where the pair should be means
// the record is shorter than its byte count says.
ImageResult ReadPair(Cursor* c, uint8_t* value) {
  for (int i = 0; i < 2; ++i) {
    if (c->at >= c->count) return IMAGE_ERR_TRUNCATED;
    char ch = c->text[c->at];
    if (IsLineEnd(ch)) return IMAGE_ERR_BYTE_COUNT;
    int nibble = HexValue(ch);
    if (nibble < 0) return IMAGE_ERR_NOT_HEX;
    *value = uint8_t(*value << 4 | nibble);
    ++c->at;
  }
  return IMAGE_OK;
}

// Skips the line end after a record: CR LF or LF. More hex digits there mean
// the record is longer than its byte count says.
ImageResult SkipLineEnd(Cursor* c) {
  if (c->at >= c->count) return IMAGE_ERR_TRUNCATED;
  char ch = c->text[c->at];
  if (ch == '\r' && c->at + 1 < c->count && c->text[c->at + 1] == '\n') {
    c->at += 2;
    return IMAGE_OK;
  }
  if (ch == '\n') {
    c->at += 1;
    return IMAGE_OK;
  }
  if (ch == '\r') return c->at + 1 < c->count ? IMAGE_ERR_NOT_HEX : IMAGE_ERR_TRUNCATED;
  return HexValue(ch) >= 0 ? IMAGE_ERR_BYTE_COUNT : IMAGE_ERR_NOT_HEX;
}

}  // namespace

ImageDiagnosis DecodeSRecords(const char* text, uint32_t count, uint8_t* out, uint32_t* length) {
  Cursor c = {text, count, 0};
  uint32_t dataRecords = 0;
  *length = 0;
  for (uint32_t line = 1;; ++line) {
    if (c.at >= count || (c.text[c.at] == 'S' && c.at + 1 >= count)) return {IMAGE_ERR_TRUNCATED, line};
    const RecordKind* kind = c.text[c.at] == 'S' ? FindKind(c.text[c.at + 1]) : nullptr;
    if (!kind) return {IMAGE_ERR_RECORD_TYPE, line};
    c.at += 2;
    uint8_t byteCount = 0;
    ImageResult r = ReadPair(&c, &byteCount);
    if (r != IMAGE_OK) return {r, line};
    uint32_t minimum = kind->addressBytes + 1u;
    if (byteCount < minimum || (kind->exactCount && byteCount != minimum)) return {IMAGE_ERR_BYTE_COUNT, line};
    uint8_t sum = byteCount;
    uint32_t address = 0;
    for (uint32_t i = 0; i < byteCount; ++i) {
      uint8_t b = 0;
      r = ReadPair(&c, &b);
      if (r != IMAGE_OK) return {r, line};
      sum = uint8_t(sum + b);
      if (i < kind->addressBytes) {
        address = address << 8 | b;
      } else if (kind->role == RECORD_DATA && i + 1 < byteCount) {
        out[*length + (i - kind->addressBytes)] = b;
      }
    }
    // The line end is checked first: a record longer than its count would
    // otherwise show up as a checksum fault.
    if (kind->role != RECORD_END) {
      r = SkipLineEnd(&c);
      if (r != IMAGE_OK) return {r, line};
    }
    if (sum != 0xFF) return {IMAGE_ERR_CHECKSUM, line};
    if (kind->role == RECORD_END) break;
    if (kind->role == RECORD_COUNT && address != dataRecords) return {IMAGE_ERR_RECORD_COUNT, line};
    if (kind->role == RECORD_DATA) {
      *length += byteCount - minimum;
      ++dataRecords;
    }
  }
  if (*length == 0) return {IMAGE_ERR_NO_DATA, 0};
  return {IMAGE_OK, 0};
}

namespace {

FirmwareImage gImage = {nullptr, 0};

// The largest file taken: its length and the text buffer's extra byte
// must both fit a 32-bit count.
const uint64_t FILE_SIZE_MAX = 0xFFFFFFFEu;

// Reads the whole file into a fresh heap buffer; *size receives its length.
ImageResult ReadWholeFile(const char* path, char** text, uint32_t* size) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return IMAGE_ERR_OPEN;
  long end = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) end = std::ftell(f);
  if (end < 0 || uint64_t(end) > FILE_SIZE_MAX || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return IMAGE_ERR_READ;
  }
  *size = uint32_t(end);
  *text = static_cast<char*>(std::malloc(*size + 1u));
  if (!*text) {
    std::fclose(f);
    return IMAGE_ERR_MEMORY;
  }
  size_t got = std::fread(*text, 1, *size, f);
  std::fclose(f);
  if (got != *size) {
    std::free(*text);
    return IMAGE_ERR_READ;
  }
  return IMAGE_OK;
}

}  // namespace

ImageDiagnosis LoadFirmwareImage(const char* path, FirmwareImage* image) {
  *image = {nullptr, 0};
  std::free(gImage.bytes);
  gImage = {nullptr, 0};
  char* text = nullptr;
  uint32_t size = 0;
  ImageResult r = ReadWholeFile(path, &text, &size);
  if (r != IMAGE_OK) return {r, 0};
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size / 2 + 1u));
  if (!bytes) {
    std::free(text);
    return {IMAGE_ERR_MEMORY, 0};
  }
  uint32_t length = 0;
  ImageDiagnosis d = DecodeSRecords(text, size, bytes, &length);
  std::free(text);
  if (d.result != IMAGE_OK) {
    std::free(bytes);
    return d;
  }
  gImage = {bytes, length};
  *image = gImage;
  return d;
}

namespace {

struct ImageResultEntry {
  ImageResult result;
  const char* name;
  const char* text;
};

// result                  name                      text
const ImageResultEntry IMAGE_RESULTS[] = {
    {IMAGE_OK,               "IMAGE_OK",               "the image is usable"},
    {IMAGE_ERR_OPEN,         "IMAGE_ERR_OPEN",         "the file cannot be opened"},
    {IMAGE_ERR_READ,         "IMAGE_ERR_READ",         "the file cannot be read"},
    {IMAGE_ERR_MEMORY,       "IMAGE_ERR_MEMORY",       "not enough memory for the file"},
    {IMAGE_ERR_NO_DATA,      "IMAGE_ERR_NO_DATA",      "the file holds no data bytes"},
    {IMAGE_ERR_TRUNCATED,    "IMAGE_ERR_TRUNCATED",    "the file ends before its S7 terminator record"},
    {IMAGE_ERR_RECORD_TYPE,  "IMAGE_ERR_RECORD_TYPE",  "a line is not an S0, S3, S5, S6 or S7 record"},
    {IMAGE_ERR_NOT_HEX,      "IMAGE_ERR_NOT_HEX",      "a record holds a character that is not a hex digit"},
    {IMAGE_ERR_BYTE_COUNT,   "IMAGE_ERR_BYTE_COUNT",   "a record's byte count does not match its length"},
    {IMAGE_ERR_CHECKSUM,     "IMAGE_ERR_CHECKSUM",     "a record's checksum is wrong"},
    {IMAGE_ERR_RECORD_COUNT, "IMAGE_ERR_RECORD_COUNT", "an S5/S6 record count differs from the data records"},
};

const ImageResultEntry* FindResult(ImageResult result) {
  for (const ImageResultEntry& e : IMAGE_RESULTS) {
    if (e.result == result) return &e;
  }
  return nullptr;
}

}  // namespace

const char* ImageResultName(ImageResult result) {
  const ImageResultEntry* e = FindResult(result);
  return e ? e->name : "IMAGE_ERR_UNKNOWN";
}

const char* ImageResultText(ImageResult result) {
  const ImageResultEntry* e = FindResult(result);
  return e ? e->text : "unknown fault";
}
