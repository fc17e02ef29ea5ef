// Sector by sector: digests first, then the reads, the erases and the
// programming of what differs, then the digests of what was touched.
#include "app/sector_diff.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "image/compressed_image.h"
#include "link/flash_commands.h"
#include "platform/platform.h"

namespace SectorDiff {
namespace {

const uint32_t PROGRAM_CHUNK = 4096;

uint32_t Crc32(const uint8_t* bytes, uint32_t count, uint32_t start = 0) {
  return uint32_t(crc32(start, bytes, count));
}

bool FullyKnown(const Want& w) {
  return w.known.size() == 1 && w.known[0].from == 0 && w.known[0].to == w.sector.size;
}

// The digest of the wanted bytes of the known runs, in order.
uint32_t WantedDigest(const Want& w) {
  uint32_t crc = 0;
  for (const Run& r : w.known) crc = Crc32(w.bytes.data() + r.from, r.to - r.from, crc);
  return crc;
}

const char* const PHASE_NAMES[PHASE_COUNT] = {"compare", "read", "erase", "program", "verify"};

bool Stopped(const Settings& s, Outcome* o) {
  if (!s.stopRequested || !s.stopRequested()) return false;
  o->stopped = true;
  o->detail = "stopped on request";
  return true;
}

// A failure in the outcome's current phase.
bool Failed(Outcome* o, const std::string& what, uint32_t result) {
  o->detail = what;
  o->result = result;
  return false;
}

// Runs one phase of the work with its time counted, told to the
// platform's progress as it begins.
template <typename Work>
bool InPhase(Phase phase, const Settings& s, Outcome* o, Work work) {
  o->phase = phase;
  Platform::ProgressPhase(PhaseName(phase));
  double started = Now(s);
  bool ok = work();
  o->seconds[phase] += Now(s) - started;
  return ok;
}

std::string At(const char* what, uint32_t offset, uint32_t count) {
  char text[96];
  std::snprintf(text, sizeof text, "%s of %u bytes at 0x%08X", what, count, offset);
  return text;
}

// The flash's digests of every want's known runs into digests: runs of
// fully known sectors with consecutive indices through the sector digest
// request, others a run at a time.
bool FlashDigests(const std::vector<Want>& wants, const Settings& s, std::vector<uint32_t>* digests, Outcome* o) {
  digests->assign(wants.size(), 0);
  for (size_t i = 0; i < wants.size();) {
    if (Stopped(s, o)) return false;
    const Want& w = wants[i];
    if (!FullyKnown(w)) {
      uint32_t crc = 0;
      for (const Run& r : w.known) {
        uint32_t at = w.sector.offset + r.from;
        uint32_t result = FlashChecksum32(at, r.to - r.from, crc, &crc);
        if (result != 0) return Failed(o, At("FlashChecksum32", at, r.to - r.from), result);
      }
      (*digests)[i++] = crc;
      continue;
    }
    size_t n = 1;
    uint64_t bytes = w.sector.size;
    while (i + n < wants.size() && FullyKnown(wants[i + n]) && wants[i + n].sector.index == w.sector.index + n &&
           n < SECTOR_CRC32_MAX && bytes + wants[i + n].sector.size <= s.digestBytesPerRequest) {
      bytes += wants[i + n].sector.size;
      ++n;
    }
    uint32_t result = FlashSectorChecksums(w.sector.index, uint32_t(n), digests->data() + i);
    if (result != 0) return Failed(o, At("FlashSectorChecksums", w.sector.offset, uint32_t(bytes)), result);
    i += n;
  }
  return true;
}

// What has to happen to each sector that differs.
struct Work {
  std::vector<bool> differs, erase, read;
};

Work Classify(const std::vector<Want>& wants, const std::vector<uint32_t>& digests, Outcome* o) {
  Work k;
  for (size_t i = 0; i < wants.size(); ++i) {
    const Want& w = wants[i];
    bool differs = digests[i] != WantedDigest(w);
    bool fully = FullyKnown(w);
    std::vector<uint8_t> blank(w.sector.size, 0xFF);
    bool blankNow = fully && digests[i] == Crc32(blank.data(), w.sector.size);
    k.differs.push_back(differs);
    k.erase.push_back(differs && w.mayErase && !blankNow);
    k.read.push_back(differs && w.mayErase && !fully);
    ++o->compared;
    if (differs) o->differing.push_back(w.sector.index);
  }
  return k;
}

// Sectors that may only be programmed over: refused where the wanted bytes
// are not programmable over what the flash holds.
bool CheckProgrammable(const std::vector<Want>& wants, const Work& k, Outcome* o) {
  for (size_t i = 0; i < wants.size(); ++i) {
    if (!k.differs[i] || wants[i].mayErase) continue;
    for (const Run& r : wants[i].known) {
      uint32_t at = wants[i].sector.offset + r.from;
      uint32_t result = FlashCheckProgrammable(at, wants[i].bytes.data() + r.from, r.to - r.from);
      o->refusedPastErase = result == FLASH_ERR_NEEDS_ERASE;
      if (result != 0) return Failed(o, At("FlashCheckProgrammable", at, r.to - r.from), result);
    }
  }
  return true;
}

// Reads what lies outside the known runs of the sectors to be rewritten.
bool ReadOutside(std::vector<Want>& wants, const Work& k, const Settings& s, Outcome* o) {
  for (size_t i = 0; i < wants.size(); ++i) {
    if (!k.read[i]) continue;
    Want& w = wants[i];
    uint32_t from = 0;
    std::vector<Run> gaps;
    for (const Run& r : w.known) {
      if (r.from > from) gaps.push_back({from, r.from});
      from = r.to;
    }
    if (from < w.sector.size) gaps.push_back({from, w.sector.size});
    for (const Run& g : gaps) {
      if (Stopped(s, o)) return false;
      uint32_t at = w.sector.offset + g.from;
      uint32_t result = FlashRead(at, w.bytes.data() + g.from, g.to - g.from);
      if (result != 0) return Failed(o, At("FlashRead", at, g.to - g.from), result);
    }
    w.known = {{0, w.sector.size}};
  }
  return true;
}

bool EraseSectors(const std::vector<Want>& wants, const Work& k, const Settings& s, Outcome* o) {
  uint32_t total = 0, done = 0;
  for (size_t i = 0; i < wants.size(); ++i) total += k.erase[i] ? wants[i].sector.size : 0;
  if (total == 0) return true;
  Platform::ProgressStart("Erasing", total);
  for (size_t i = 0; i < wants.size(); ++i) {
    if (!k.erase[i]) continue;
    if (Stopped(s, o)) return false;
    const Sector& z = wants[i].sector;
    uint32_t result = FlashEraseSector(z.offset, z.size);
    if (result != 0) {
      Platform::ProgressFinish();
      char what[64];
      std::snprintf(what, sizeof what, "FlashEraseSector at 0x%08X (0x%X bytes)", z.offset, z.size);
      return Failed(o, what, result);
    }
    ++o->erased;
    o->erasedSectors.push_back(z.index);
    o->erasedBytes += z.size;
    Platform::ProgressAdvance(done += z.size);
  }
  Platform::ProgressFinish();
  return true;
}

// A stretch of flash to program: its offset and bytes.
struct Stretch {
  uint32_t offset;
  std::vector<uint8_t> bytes;
};

// The bytes to program in the differing sectors, 0xFF at the ends left out,
// joined into stretches where they meet.
std::vector<Stretch> Stretches(const std::vector<Want>& wants, const Work& k, Outcome* o) {
  std::vector<Stretch> out;
  for (size_t i = 0; i < wants.size(); ++i) {
    if (!k.differs[i]) continue;
    const Want& w = wants[i];
    bool counted = false;
    for (const Run& r : w.known) {
      uint32_t a = r.from, b = r.to;
      while (a < b && w.bytes[a] == 0xFF) ++a;
      while (b > a && w.bytes[b - 1] == 0xFF) --b;
      if (a == b) continue;
      uint32_t at = w.sector.offset + a;
      if (out.empty() || out.back().offset + out.back().bytes.size() != at) out.push_back({at, {}});
      out.back().bytes.insert(out.back().bytes.end(), w.bytes.begin() + a, w.bytes.begin() + b);
      o->programmedBytes += b - a;
      counted = true;
    }
    if (!counted) continue;
    ++o->programmed;
    o->programmedSectors.push_back(w.sector.index);
  }
  return out;
}

// After FLASH_ERR_PROGRAM: reads back count bytes of the stretch from at
// and notes the first offset whose byte differs from the data. Notes
// nothing when a read fails or finds no difference.
void NoteFirstBadOffset(const Stretch& p, uint32_t at, uint32_t count, Outcome* o) {
  count = std::min<uint32_t>(count, uint32_t(p.bytes.size()) - at);
  std::vector<uint8_t> back(count);
  if (count == 0 || FlashRead(p.offset + at, back.data(), count) != 0) return;
  for (uint32_t i = 0; i < count; ++i) {
    if (back[i] == p.bytes[at + i]) continue;
    char text[128];
    std::snprintf(text, sizeof text,
                  "; the first offset that did not take the data is 0x%08X (reads 0x%02X, the image has 0x%02X)",
                  p.offset + at + i, back[i], p.bytes[at + i]);
    o->note = text;
    return;
  }
}

bool ProgramPlain(const Stretch& p, const Settings& s, Outcome* o, uint32_t* done) {
  for (uint32_t at = 0; at < p.bytes.size(); at += PROGRAM_CHUNK) {
    if (Stopped(s, o)) return false;
    uint32_t k = std::min<uint32_t>(PROGRAM_CHUNK, uint32_t(p.bytes.size()) - at);
    uint32_t result = FlashProgram(p.offset + at, p.bytes.data() + at, k);
    if (result == FLASH_ERR_PROGRAM) NoteFirstBadOffset(p, at, k, o);
    if (result != 0) return Failed(o, At("FlashProgram", p.offset + at, k), result);
    Platform::ProgressAdvance(*done += k);
  }
  return true;
}

// Through the agent's decoder, the planned requests sent ahead of their
// answers (up to STREAM_WINDOW in flight); the closing request tells the
// stream's result. A stop reads the answers in flight first, so that the
// link is left between exchanges.
bool ProgramCompressed(const Stretch& p, const CompressedImage::Plan& plan, const Settings& s, Outcome* o,
                       uint32_t* done) {
  uint32_t length = uint32_t(p.bytes.size());
  StreamState state = {0, 0};
  StreamWindow window = {0};
  uint32_t result = FlashBeginCompressed(p.offset, length, &state);
  uint32_t start = 0;
  for (size_t i = 0; result == 0 && i < plan.requestEnds.size(); ++i) {
    if (Stopped(s, o)) {
      RequestStreamAnswers(&window);
      return false;
    }
    uint32_t end = plan.requestEnds[i];
    result = FlashStreamData(plan.stream.data() + start, end - start, &window);
    start = end;
  }
  if (result == 0) result = FlashEndStream(&window, &state);
  if (result == 0 && state.programmed != length) result = FLASH_ERR_STREAM_LENGTH;
  if (result == FLASH_ERR_PROGRAM) NoteFirstBadOffset(p, state.programmed, COMPRESSED_PIECE_SIZE, o);
  if (result != 0) return Failed(o, At("compressed programming", p.offset, length), result);
  Platform::ProgressAdvance(*done += length);
  return true;
}

// Programs every stretch, compressed where that puts clearly fewer bytes on
// the line; counts the line bytes. With run false only counts them.
bool Program(const std::vector<Stretch>& stretches, const Settings& s, bool run, Outcome* o) {
  uint32_t total = 0, done = 0;
  for (const Stretch& p : stretches) total += uint32_t(p.bytes.size());
  if (run && total) Platform::ProgressStart("Programming", total);
  for (const Stretch& p : stretches) {
    uint32_t length = uint32_t(p.bytes.size());
    CompressedImage::Plan plan;
    bool compressed =
        s.compress && CompressedImage::Build(p.bytes.data(), length, &plan) && CompressedImage::WorthIt(length, plan);
    o->compressed = o->compressed || compressed;
    o->lineBytes += compressed ? CompressedImage::CompressedLineBytes(plan) : CompressedImage::PlainLineBytes(length);
    if (!run) continue;
    bool ok = compressed ? ProgramCompressed(p, plan, s, o, &done) : ProgramPlain(p, s, o, &done);
    if (!ok) {
      Platform::ProgressFinish();
      return false;
    }
  }
  if (run && total) Platform::ProgressFinish();
  return true;
}

// The digests of every sector that was erased or programmed against what
// it must hold.
bool Verify(const std::vector<Want>& wants, const Work& k, const Settings& s, Outcome* o) {
  std::vector<Want> touched;
  for (size_t i = 0; i < wants.size(); ++i) {
    if (k.differs[i]) touched.push_back(wants[i]);
  }
  std::vector<uint32_t> digests;
  if (!FlashDigests(touched, s, &digests, o)) return false;
  for (size_t i = 0; i < touched.size(); ++i) {
    if (digests[i] == WantedDigest(touched[i])) continue;
    char text[160];
    std::snprintf(text, sizeof text, "sector %u at 0x%08X holds CRC-32 0x%08X after the update, not 0x%08X",
                  touched[i].sector.index, touched[i].sector.offset, digests[i], WantedDigest(touched[i]));
    return Failed(o, text, 0);
  }
  return true;
}

// The comparison and the plan: everything up to the first change.
bool Plan(std::vector<Want>& wants, const Settings& s, Work* k, Outcome* o) {
  std::vector<uint32_t> digests;
  if (!FlashDigests(wants, s, &digests, o)) return false;
  *k = Classify(wants, digests, o);
  return CheckProgrammable(wants, *k, o);
}

}  // namespace

std::vector<Sector> Sectors(const FlashRegion* regions, uint32_t regionCount, uint32_t interleave) {
  std::vector<Sector> sectors;
  uint64_t offset = 0;
  uint32_t index = 0;
  for (uint32_t r = 0; r < regionCount; ++r) {
    uint64_t size = uint64_t(regions[r].sectorSize) * interleave;
    for (uint32_t i = 0; i < regions[r].sectorCount; ++i, offset += size) {
      sectors.push_back({index++, uint32_t(offset), uint32_t(size)});
    }
  }
  return sectors;
}

uint32_t FullEraseEnd(const std::vector<Sector>& sectors, uint32_t chipBytes, uint32_t limit) {
  uint32_t end = 0;
  for (const Sector& z : sectors) {
    if (z.offset >= limit) break;
    end = z.offset + z.size;
    if (end >= chipBytes) break;
  }
  return end;
}

Outcome Differing(std::vector<Want>& wants, const Settings& settings) {
  Outcome o;
  std::vector<uint32_t> digests;
  o.ok = InPhase(PHASE_COMPARE, settings, &o, [&] { return FlashDigests(wants, settings, &digests, &o); });
  if (o.ok) Classify(wants, digests, &o);
  return o;
}

Outcome Compare(std::vector<Want>& wants, const Settings& settings) {
  Outcome o;
  Work k;
  if (!Plan(wants, settings, &k, &o)) return o;
  for (size_t i = 0; i < wants.size(); ++i) {
    if (!k.erase[i]) continue;
    ++o.erased;
    o.erasedSectors.push_back(wants[i].sector.index);
    o.erasedBytes += wants[i].sector.size;
  }
  // Sectors still to be read count whole: what lies outside their data is
  // not known before the read.
  std::vector<Want> planned = wants;
  for (size_t i = 0; i < planned.size(); ++i) {
    if (!k.read[i]) continue;
    std::fill(planned[i].bytes.begin(), planned[i].bytes.end(), 0);
    planned[i].known = {{0, planned[i].sector.size}};
  }
  Program(Stretches(planned, k, &o), settings, false, &o);
  o.ok = true;
  return o;
}

Outcome Apply(std::vector<Want>& wants, const Settings& settings) {
  Outcome o;
  Work k;
  o.ok = InPhase(PHASE_COMPARE, settings, &o, [&] { return Plan(wants, settings, &k, &o); }) &&
         InPhase(PHASE_READ, settings, &o, [&] { return ReadOutside(wants, k, settings, &o); }) &&
         InPhase(PHASE_ERASE, settings, &o, [&] { return EraseSectors(wants, k, settings, &o); }) &&
         InPhase(PHASE_PROGRAM, settings, &o, [&] { return Program(Stretches(wants, k, &o), settings, true, &o); }) &&
         InPhase(PHASE_VERIFY, settings, &o, [&] { return Verify(wants, k, settings, &o); });
  return o;
}

double Now(const Settings& settings) {
  if (settings.clock) return settings.clock();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const char* PhaseName(Phase phase) {
  return phase < PHASE_COUNT ? PHASE_NAMES[phase] : "";
}

}  // namespace SectorDiff
