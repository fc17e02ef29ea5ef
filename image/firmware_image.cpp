// S-record reader: the file is read in fixed blocks and decoded record by
// record into the image, so that only the image and one block are held.
// Every record is checked (hex digits, byte count, checksum) and the file
// must end with its S7 terminator, so a cut-off or corrupt file is refused
// instead of being flashed.
#include "image/firmware_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    {'0', 2, false, RECORD_HEADER}, {'3', 4, false, RECORD_DATA}, {'5', 2, true, RECORD_COUNT},
    {'6', 3, true, RECORD_COUNT},   {'7', 4, true, RECORD_END},
};

const RecordKind* FindKind(char type) {
  for (const RecordKind& kind : RECORD_KINDS) {
    if (kind.type == type) return &kind;
  }
  return nullptr;
}

// Character classes: a hex digit's value, or one of these.
constexpr uint8_t CLASS_LINE_END = 0x10;
constexpr uint8_t CLASS_OTHER = 0x20;
constexpr uint8_t CLASS_NOT_DIGIT = 0xF0;

struct HexTable {
  uint8_t value[256];
};

constexpr HexTable MakeHexTable() {
  HexTable t = {};
  for (int c = 0; c < 256; ++c) {
    t.value[c] = c >= '0' && c <= '9'     ? uint8_t(c - '0')
                 : c >= 'A' && c <= 'F'   ? uint8_t(c - 'A' + 10)
                 : c >= 'a' && c <= 'f'   ? uint8_t(c - 'a' + 10)
                 : c == '\r' || c == '\n' ? CLASS_LINE_END
                                          : CLASS_OTHER;
  }
  return t;
}

constexpr HexTable HEX = MakeHexTable();

uint8_t ClassOf(char c) {
  return HEX.value[uint8_t(c)];
}

// The longest record: "S", type, count pair, 255 pairs, CR LF. The
// decoder never looks further ahead than that from a record's start.
constexpr uint32_t RECORD_TEXT_MAX = 4 + 2 * 255 + 2;

// The decoder's position in the text: count characters are at hand.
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
    uint8_t k = ClassOf(c->text[c->at]);
    if (k == CLASS_LINE_END) return IMAGE_ERR_BYTE_COUNT;
    if (k == CLASS_OTHER) return IMAGE_ERR_NOT_HEX;
    *value = uint8_t(*value << 4 | k);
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
  return ClassOf(ch) == CLASS_OTHER ? IMAGE_ERR_NOT_HEX : IMAGE_ERR_BYTE_COUNT;
}

// Decodes n pairs at p into out when all 2n characters are hex digits;
// returns their sum, or -1 when any is not (the slow path then finds
// which, and why).
int32_t DecodePairs(const char* p, uint32_t n, uint8_t* out) {
  uint32_t bad = 0;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i, p += 2) {
    uint32_t hi = ClassOf(p[0]);
    uint32_t lo = ClassOf(p[1]);
    bad |= hi | lo;
    uint32_t b = (hi << 4 | lo) & 0xFF;
    out[i] = uint8_t(b);
    sum += b;
  }
  return bad & CLASS_NOT_DIGIT ? -1 : int32_t(sum & 0xFF);
}

// One record's fields, in the order the text gives them.
struct Record {
  const RecordKind* kind;
  uint32_t address;
  uint32_t dataBytes;
};

// Reads the record's pairs after its count one by one into fields, to
// report the first fault where the fast decode saw one; *sum receives
// their sum.
ImageResult ReadPairsSlowly(Cursor* c, uint32_t byteCount, uint8_t* fields, uint8_t* sum) {
  for (uint32_t i = 0; i < byteCount; ++i) {
    ImageResult e = ReadPair(c, &fields[i]);
    if (e != IMAGE_OK) return e;
    *sum = uint8_t(*sum + fields[i]);
  }
  return IMAGE_OK;
}

// Decodes the record at the cursor; its data bytes (for an S3 record) go
// to data, and *record receives its fields. The cursor must have the whole
// record at hand, or the file's end.
ImageResult ReadRecord(Cursor* c, uint8_t* data, Record* record) {
  if (c->at >= c->count || (c->text[c->at] == 'S' && c->at + 1 >= c->count)) return IMAGE_ERR_TRUNCATED;
  const RecordKind* kind = c->text[c->at] == 'S' ? FindKind(c->text[c->at + 1]) : nullptr;
  if (!kind) return IMAGE_ERR_RECORD_TYPE;
  c->at += 2;
  uint8_t byteCount = 0;
  ImageResult r = ReadPair(c, &byteCount);
  if (r != IMAGE_OK) return r;
  uint32_t minimum = kind->addressBytes + 1u;
  if (byteCount < minimum || (kind->exactCount && byteCount != minimum)) return IMAGE_ERR_BYTE_COUNT;
  *record = {kind, 0, byteCount - minimum};
  uint8_t fields[255] = {};
  uint8_t sum = byteCount;
  int32_t fast = c->count - c->at >= 2u * byteCount ? DecodePairs(c->text + c->at, byteCount, fields) : -1;
  if (fast >= 0) {
    c->at += 2u * byteCount;
    sum = uint8_t(sum + fast);
  } else {
    r = ReadPairsSlowly(c, byteCount, fields, &sum);
    if (r != IMAGE_OK) return r;
  }
  if (kind->role == RECORD_DATA) std::memcpy(data, fields + kind->addressBytes, record->dataBytes);
  for (uint32_t i = 0; i < kind->addressBytes; ++i) record->address = record->address << 8 | fields[i];
  // The line end is checked first: a record longer than its count would
  // otherwise show up as a checksum fault.
  if (kind->role != RECORD_END) {
    r = SkipLineEnd(c);
    if (r != IMAGE_OK) return r;
  }
  return sum == 0xFF ? IMAGE_OK : IMAGE_ERR_CHECKSUM;
}

// The running decode of one file.
struct Decoder {
  uint8_t* out;
  uint32_t length;
  uint32_t dataRecords;
  uint32_t line;
};

// Decodes the next record into d; false with *diagnosis set once the
// terminator is read or a fault is found.
bool DecodeNext(Cursor* c, Decoder* d, ImageDiagnosis* diagnosis) {
  ++d->line;
  Record rec;
  ImageResult r = ReadRecord(c, d->out + d->length, &rec);
  if (r == IMAGE_OK && rec.kind->role == RECORD_COUNT && rec.address != d->dataRecords) r = IMAGE_ERR_RECORD_COUNT;
  if (r != IMAGE_OK) {
    *diagnosis = {r, d->line};
    return false;
  }
  if (rec.kind->role == RECORD_DATA) {
    d->length += rec.dataBytes;
    ++d->dataRecords;
  }
  if (rec.kind->role != RECORD_END) return true;
  *diagnosis = d->length == 0 ? ImageDiagnosis{IMAGE_ERR_NO_DATA, 0} : ImageDiagnosis{IMAGE_OK, 0};
  return false;
}

}  // namespace

ImageDiagnosis DecodeSRecords(const char* text, uint32_t count, uint8_t* out, uint32_t* length) {
  Cursor c = {text, count, 0};
  Decoder d = {out, 0, 0, 0};
  ImageDiagnosis diagnosis;
  while (DecodeNext(&c, &d, &diagnosis)) {
  }
  *length = d.length;
  return diagnosis;
}

namespace {

FirmwareImage gImage = {nullptr, 0};

// The largest file taken: its length and the image buffer's extra byte
// must both fit a 32-bit count.
const uint64_t FILE_SIZE_MAX = 0xFFFFFFFEu;

// The read block; the buffer holds one block and the rest of a record.
// A block is read whenever no more than a record's text is left at hand.
constexpr uint32_t READ_BLOCK = 1u << 20;

// The file being read: size bytes in all, left of them still unread.
struct Source {
  FILE* file;
  uint32_t left;
  char* buffer;
};

// Moves the unread tail of the buffer to its front and reads the file
// behind it, so that a whole record is at hand (or the file's end).
ImageResult Refill(Source* s, Cursor* c) {
  uint32_t tail = c->count - c->at;
  std::memmove(s->buffer, s->buffer + c->at, tail);
  uint32_t want = s->left < READ_BLOCK ? s->left : READ_BLOCK;
  size_t got = std::fread(s->buffer + tail, 1, want, s->file);
  if (got != want) return IMAGE_ERR_READ;
  s->left -= want;
  *c = {s->buffer, tail + want, 0};
  return IMAGE_OK;
}

ImageResult OpenSource(const char* path, Source* s, uint32_t* size) {
  s->file = std::fopen(path, "rb");
  if (!s->file) return IMAGE_ERR_OPEN;
  long end = -1;
  if (std::fseek(s->file, 0, SEEK_END) == 0) end = std::ftell(s->file);
  if (end < 0 || uint64_t(end) > FILE_SIZE_MAX || std::fseek(s->file, 0, SEEK_SET) != 0) return IMAGE_ERR_READ;
  *size = uint32_t(end);
  s->left = *size;
  s->buffer = static_cast<char*>(std::malloc(READ_BLOCK + RECORD_TEXT_MAX));
  return s->buffer ? IMAGE_OK : IMAGE_ERR_MEMORY;
}

// Follows the text after the terminator piece by piece into *trailer.
struct TrailerScan {
  uint32_t line;
  uint32_t column;  // of the next character
  char first;       // the line's first character
  ImageTrailer* trailer;
};

void ScanTrailer(const char* text, uint32_t count, TrailerScan* s) {
  for (uint32_t i = 0; i < count; ++i) {
    char ch = text[i];
    if (ch == '\n') {
      ++s->line;
      s->column = 0;
      continue;
    }
    if (ch != ' ' && ch != '\t' && ch != '\r' && !s->trailer->textLine) s->trailer->textLine = s->line;
    if (s->column == 0) s->first = ch;
    bool record = s->column == 1 && (s->first == 'S' || s->first == 's') && ch >= '1' && ch <= '3';
    if (record && !s->trailer->dataLine) s->trailer->dataLine = s->line;
    ++s->column;
  }
}

// Reads and scans what follows the terminator, which ends on the cursor,
// to the file's end.
ImageResult ReadTrailer(Source* s, const Cursor& c, uint32_t terminatorLine, ImageTrailer* trailer) {
  *trailer = {0, 0};
  TrailerScan scan = {terminatorLine, 2, 'S', trailer};
  ScanTrailer(c.text + c.at, c.count - c.at, &scan);
  while (s->left) {
    uint32_t want = s->left < READ_BLOCK ? s->left : READ_BLOCK;
    if (std::fread(s->buffer, 1, want, s->file) != want) return IMAGE_ERR_READ;
    s->left -= want;
    ScanTrailer(s->buffer, want, &scan);
  }
  return IMAGE_OK;
}

// Decodes the whole file into d.out, one block at a time, and with
// trailer what follows its terminator.
ImageDiagnosis DecodeFile(Source* s, Decoder* d, ImageTrailer* trailer) {
  Cursor c = {s->buffer, 0, 0};
  ImageDiagnosis diagnosis;
  do {
    if (s->left && c.count - c.at <= RECORD_TEXT_MAX) {
      ImageResult r = Refill(s, &c);
      if (r != IMAGE_OK) return {r, 0};
    }
  } while (DecodeNext(&c, d, &diagnosis));
  if (diagnosis.result != IMAGE_OK || !trailer) return diagnosis;
  ImageResult r = ReadTrailer(s, c, d->line, trailer);
  return r == IMAGE_OK ? diagnosis : ImageDiagnosis{r, 0};
}

ImageDiagnosis LoadInto(const char* path, Source* s, uint8_t** bytes, uint32_t* length, ImageTrailer* trailer) {
  uint32_t size = 0;
  ImageResult r = OpenSource(path, s, &size);
  if (r != IMAGE_OK) return {r, 0};
  // The image never exceeds half the text; pages not written are never
  // touched, so a large allocation costs only what the image fills.
  *bytes = static_cast<uint8_t*>(std::malloc(size / 2 + 1u));
  if (!*bytes) return {IMAGE_ERR_MEMORY, 0};
  Decoder d = {*bytes, 0, 0, 0};
  ImageDiagnosis diagnosis = DecodeFile(s, &d, trailer);
  *length = d.length;
  return diagnosis;
}

}  // namespace

ImageDiagnosis LoadFirmwareImage(const char* path, FirmwareImage* image, ImageTrailer* trailer) {
  *image = {nullptr, 0};
  std::free(gImage.bytes);
  gImage = {nullptr, 0};
  Source s = {nullptr, 0, nullptr};
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  ImageDiagnosis d = LoadInto(path, &s, &bytes, &length, trailer);
  std::free(s.buffer);
  if (s.file) std::fclose(s.file);
  if (d.result != IMAGE_OK) {
    std::free(bytes);
    return d;
  }
  void* fitted = std::realloc(bytes, length);
  gImage = {fitted ? static_cast<uint8_t*>(fitted) : bytes, length};
  *image = gImage;
  return d;
}

namespace {

struct ImageResultEntry {
  ImageResult result;
  const char* name;
  const char* text;
};

// clang-format off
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
// clang-format on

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
