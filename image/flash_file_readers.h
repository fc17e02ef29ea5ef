#pragma once
// What the readers of the flash file formats share: the text lines of the
// record formats with their hex pairs, the placing of a run of data, and
// the three readers that FlashFile::Parse chooses from.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/flash_file.h"

namespace FlashFile {

struct TextLine {
  const char* text;
  size_t length;    // line end and trailing blanks not counted
  uint32_t number;  // 1-based
};
// The file's lines (LF or CR LF ends), blank ones left out.
std::vector<TextLine> TextLines(const std::vector<uint8_t>& file);
// Decodes the hex pairs of the line from character from to its end into
// out: NOT_HEX for a character that is no hex digit, LENGTH for an odd
// count of digits.
Fault HexPairs(const TextLine& line, size_t from, std::vector<uint8_t>* out);

// Appends n bytes at file address address, less base, as a piece from
// line: BELOW_BASE or ADDRESS_RANGE when they do not fit the address space.
Fault AddPiece(Result* result, uint64_t address, const uint8_t* data, size_t n, uint32_t line, uint64_t base);

Result ParseIntelHex(const std::vector<uint8_t>& file, uint64_t base);
Result ParseSRecords(const std::vector<uint8_t>& file, uint64_t base);
Result ParseElf(const std::vector<uint8_t>& file, uint64_t base);

}  // namespace FlashFile
