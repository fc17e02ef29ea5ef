#pragma once
// The files flash tools take, with the addresses they carry: raw binary,
// Intel HEX, Motorola S-records of every data kind (S1, S2, S3) and ELF
// (its loadable segments at their physical addresses). The format is told
// by the content. The command line's write, verify and read jobs use it;
// the update keeps its own reader, where the file order decides.
#include <cstdint>
#include <string>
#include <vector>

namespace FlashFile {

enum class Format { RAW, INTEL_HEX, SRECORD, ELF };
// "raw", "Intel HEX", "S-records", "ELF".
const char* FormatName(Format format);

// One run of data as the file gives it: its flash address (file address
// less the base), its bytes in Content::bytes, and where the file gives it
// (a 1-based text line, an ELF program header index, 0 for raw data).
struct Piece {
  uint64_t address;
  size_t at;
  uint32_t length;
  uint32_t line;
};

struct Content {
  Format format = Format::RAW;
  std::vector<uint8_t> bytes;  // every piece's data, in file order
  std::vector<Piece> pieces;   // in file order, none empty
};

enum class Fault {
  NONE,
  OPEN,                   // the file cannot be read
  NOT_HEX,                // a record holds a character that is not a hex digit
  LENGTH,                 // a record's length disagrees with its byte count
  CHECKSUM,               // a record's checksum is wrong
  RECORD_TYPE,            // a record of a type the format does not have
  RECORD_COUNT,           // an S5/S6 count differs from the data records before it
  NO_END,                 // the file ends before its end record
  NO_DATA,                // no data bytes at all
  OVERLAP,                // two records give the same flash byte
  BELOW_BASE,             // a file address below --base
  ADDRESS_RANGE,          // data that runs past the 32-bit address space
  OUT_OF_FLASH,           // data past the end of the flash
  ELF_HEADER,             // not an ELF file this reader takes (32-bit, either byte order)
  ELF_SEGMENT,            // a loadable segment that lies outside the file
  OFFSET_WITH_ADDRESSES,  // --offset given for a file that carries addresses
};

struct Result {
  Content content;
  Fault fault = Fault::NONE;
  uint32_t line = 0;  // where the file gives the offending data; 0 when not tied to one place
  bool ok() const { return fault == Fault::NONE; }
};

// Where the data goes: raw data at offset; file addresses less base.
struct Placement {
  bool hasOffset = false;
  uint64_t offset = 0;
  uint64_t base = 0;
};

Format Detect(const std::vector<uint8_t>& file);
// Decodes the file's data and places it; refuses overlapping data.
Result Parse(const std::vector<uint8_t>& file, const Placement& placement);
// Reads the file at path and parses it.
Result Load(const std::string& path, const Placement& placement);

// Refuses (OUT_OF_FLASH, with the place of the first piece in file order
// that ends past it) data beyond flashBytes.
Result CheckFits(Result parsed, uint64_t flashBytes);

// A plain sentence for a refusal: "line 12: a record's checksum is wrong".
std::string Describe(const Result& result);

// The lowest address and the end of the highest byte of the data.
uint64_t Lowest(const Content& content);
uint64_t End(const Content& content);
// Copies the data that falls into [from, from + count) into window.
void Overlay(const Content& content, uint64_t from, uint8_t* window, uint32_t count);
// True when the address range [from, to) holds data of the file.
bool Touches(const Content& content, uint64_t from, uint64_t to);
// True when every piece starts where the one before it in file order ends.
bool Consecutive(const Content& content);

// Intel HEX for count bytes from address: 32 data bytes a record, extended
// linear address records where the upper 16 bits change, the end record.
std::string IntelHex(const uint8_t* data, uint32_t count, uint32_t address);

}  // namespace FlashFile
