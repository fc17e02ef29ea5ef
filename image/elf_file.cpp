// ELF files: the bytes of every loadable segment that the file holds
// (PT_LOAD with a file size) at its physical address. 32-bit files of
// either byte order; what a segment holds beyond its file size (.bss) is
// not flash content and is left out.
#include "image/flash_file_readers.h"

namespace FlashFile {
namespace {

const size_t ELF_HEADER_BYTES = 52;
const size_t PROGRAM_HEADER_BYTES = 32;
const uint8_t ELF_CLASS_32 = 1;
const uint8_t ELF_DATA_LITTLE = 1;
const uint8_t ELF_DATA_BIG = 2;
const uint32_t PT_LOAD = 1;

// Field offsets in the file header and in a program header.
const size_t E_PHOFF = 28, E_PHENTSIZE = 42, E_PHNUM = 44;
const size_t P_TYPE = 0, P_OFFSET = 4, P_PADDR = 12, P_FILESZ = 16;

struct Reader {
  const std::vector<uint8_t>& file;
  bool big;
  uint32_t Get(size_t at, size_t width) const {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) {
      uint32_t b = file[at + (big ? i : width - 1 - i)];
      v = v << 8 | b;
    }
    return v;
  }
};

}  // namespace

Result ParseElf(const std::vector<uint8_t>& file, uint64_t base) {
  Result r;
  r.fault = Fault::ELF_HEADER;
  if (file.size() < ELF_HEADER_BYTES || file[4] != ELF_CLASS_32) return r;
  if (file[5] != ELF_DATA_LITTLE && file[5] != ELF_DATA_BIG) return r;
  Reader e = {file, file[5] == ELF_DATA_BIG};
  uint64_t table = e.Get(E_PHOFF, 4), entry = e.Get(E_PHENTSIZE, 2), count = e.Get(E_PHNUM, 2);
  if (count != 0 && (entry < PROGRAM_HEADER_BYTES || table + entry * count > file.size())) return r;
  r.fault = Fault::NONE;
  for (uint32_t i = 0; i < count; ++i) {
    size_t h = size_t(table + entry * i);
    if (e.Get(h + P_TYPE, 4) != PT_LOAD) continue;
    uint64_t at = e.Get(h + P_OFFSET, 4), size = e.Get(h + P_FILESZ, 4);
    r.line = i + 1;
    if (at + size > file.size()) {
      r.fault = Fault::ELF_SEGMENT;
      return r;
    }
    r.fault = AddPiece(&r, e.Get(h + P_PADDR, 4), file.data() + at, size_t(size), i + 1, base);
    if (r.fault != Fault::NONE) return r;
  }
  r.line = 0;
  return r;
}

}  // namespace FlashFile
