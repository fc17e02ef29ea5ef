// The wanted content of the update and of the write job.
#include "app/flash_wants.h"

#include <algorithm>
#include <cstring>

namespace FlashWants {

// Builds the sector buffers and known runs that are compared with the flash. Both builders fill a
// sector with 0xFF, lay the data over it and record which offsets count. Update takes one image
// from address 0 and marks sectors below eraseEnd as known in full; File marks just what its
// pieces cover.
std::vector<SectorDiff::Want> Update(const std::vector<SectorDiff::Sector>& sectors, uint32_t eraseEnd,
                                     const uint8_t* image, uint32_t length) {
  std::vector<SectorDiff::Want> wants;
  for (const SectorDiff::Sector& z : sectors) {
    bool erased = z.offset < eraseEnd;
    if (!erased && z.offset >= length) continue;
    SectorDiff::Want w = {z, erased, {}, std::vector<uint8_t>(z.size, 0xFF)};
    uint32_t imageBytes = z.offset < length ? std::min(length - z.offset, z.size) : 0;
    std::memcpy(w.bytes.data(), image + z.offset, imageBytes);
    // For 0x4000 image bytes in a 0x10000-byte sector, the run is 0 to 0x10000 if erased,
    // otherwise 0 to 0x4000.
    w.known = {{0, erased ? z.size : imageBytes}};
    wants.push_back(std::move(w));
  }
  return wants;
}

std::vector<SectorDiff::Want> File(const std::vector<SectorDiff::Sector>& sectors, const FlashFile::Content& content) {
  std::vector<SectorDiff::Want> wants;
  for (const SectorDiff::Sector& z : sectors) {
    uint64_t end = uint64_t(z.offset) + z.size;
    if (!FlashFile::Touches(content, z.offset, end)) continue;
    SectorDiff::Want w = {z, true, {}, std::vector<uint8_t>(z.size, 0xFF)};
    FlashFile::Overlay(content, z.offset, w.bytes.data(), z.size);
    // The runs the data covers, in order and joined where they meet.
    for (const FlashFile::Piece& p : content.pieces) {
      // Clips the piece to this sector; a piece outside it gives a >= b and is dropped.
      uint64_t a = std::max<uint64_t>(p.address, z.offset), b = std::min<uint64_t>(p.address + p.length, end);
      if (a < b) w.known.push_back({uint32_t(a - z.offset), uint32_t(b - z.offset)});
    }
    std::sort(w.known.begin(), w.known.end(),
              [](const SectorDiff::Run& x, const SectorDiff::Run& y) { return x.from < y.from; });
    std::vector<SectorDiff::Run> joined;
    for (const SectorDiff::Run& r : w.known) {
      // Needs the sort above: runs 0-16 and 16-32 become 0-32.
      if (!joined.empty() && joined.back().to == r.from) {
        joined.back().to = r.to;
      } else {
        joined.push_back(r);
      }
    }
    w.known = joined;
    wants.push_back(std::move(w));
  }
  return wants;
}

}  // namespace FlashWants
