// The lines of a record file and the hex pairs in them.
#include "image/flash_file_readers.h"

namespace FlashFile {
namespace {

// A hex digit's value; 0xFF for any other character.
uint8_t DigitValue(char c) {
  if (c >= '0' && c <= '9') return uint8_t(c - '0');
  if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
  return 0xFF;
}

bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

}  // namespace

std::vector<TextLine> TextLines(const std::vector<uint8_t>& file) {
  std::vector<TextLine> lines;
  const char* text = reinterpret_cast<const char*>(file.data());
  uint32_t number = 0;
  for (size_t at = 0; at < file.size();) {
    size_t end = at;
    while (end < file.size() && text[end] != '\n') ++end;
    size_t length = end - at;
    while (length > 0 && Blank(text[at + length - 1])) --length;
    ++number;
    if (length > 0) lines.push_back({text + at, length, number});
    at = end + 1;
  }
  return lines;
}

Fault HexPairs(const TextLine& line, size_t from, std::vector<uint8_t>* out) {
  out->clear();
  for (size_t i = from; i < line.length; ++i) {
    if (DigitValue(line.text[i]) == 0xFF) return Fault::NOT_HEX;
  }
  if ((line.length - from) % 2 != 0) return Fault::LENGTH;
  for (size_t i = from; i + 1 < line.length; i += 2) {
    out->push_back(uint8_t(DigitValue(line.text[i]) << 4 | DigitValue(line.text[i + 1])));
  }
  return Fault::NONE;
}

}  // namespace FlashFile
