// Figures of the update that changes only what differs, for scripts/bench,
// in the emulated chip's time from the end of the connection (identification
// included) to the final check: over old content of the same image, the
// full update (blank check, sector-by-sector erase below the erase limit,
// compressed programming, CRC-16), the re-update of the same image, and the
// re-update when one 64 KiB sector of the old content differs (the sector
// at 0x30000, and the spread over every 64 KiB sector), with the chip time
// of each of the re-update's phases. The flash is compared with the image
// after each.
//
//   reflash_figures IMAGE SPEED WORKDIR
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/reupdate.h"
#include "app/update_sequence.h"
#include "image/compressed_image.h"
#include "image/image_source.h"
#include "link/flash_commands.h"
#include "link/target_connection.h"
#include "platform/platform.h"
#include "sim/chip_sim.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const double OPEN_TIME_SCALE = 0.05;  // the host's fixed waits are not the chip's time
const uint32_t SETTLE_MS = 50;        // lets the chip take the last acknowledgement
const uint32_t CHANGED_SECTOR = 0x30000;
const uint32_t CHANGED_BYTES = 0x10000;

struct Part {
  char name[FLASH_TEXT_CAPACITY], maker[FLASH_TEXT_CAPACITY];
  FlashRegion regions[FLASH_REGION_CAPACITY];
  FlashInfo info;
  uint32_t interleave = 0;
};

int Fail(const std::string& what) {
  std::fprintf(stderr, "reflash_figures: %s\n", what.c_str());
  return 1;
}

uint64_t ChipNs(ChipSim::Chip* chip) {
  std::this_thread::sleep_for(std::chrono::milliseconds(SETTLE_MS));
  return ChipSim::VirtualTimeNs(chip);
}

bool IdentifyPart(Part* p) {
  p->info = {p->name, p->maker, 0, 0, 0, p->regions, 0, 0, 0};
  return FlashIdentify(0, 0, &p->interleave, &p->info) == 0;
}

// The full sequence's flash steps, as the command line runs them by default
// (compressed programming, the stream's requests sent ahead of their
// answers).
bool FullUpdate(const Bytes& image, const Part& p) {
  uint32_t length = uint32_t(image.size());
  uint32_t r = FlashBlankCheck(0, length);
  if (r != FLASH_OK && r != FLASH_ERR_NOT_BLANK) return false;
  for (uint32_t index = 0, start = 0, size = 0; r == FLASH_ERR_NOT_BLANK; ++index) {
    if (FlashSectorInfo(index, &start, &size) != 0) return false;
    if (start >= UpdateSequence::ERASE_LIMIT) break;
    if (FlashEraseSector(start, size) != 0) return false;
    if (start + size >= p.info.size) break;
  }
  CompressedImage::Plan plan;
  if (!CompressedImage::Build(image.data(), length, &plan)) return false;
  StreamState state = {0, 0};
  if (FlashBeginCompressed(0, length, &state) != 0) return false;
  StreamWindow window = {0};
  uint32_t at = 0;
  for (uint32_t end : plan.requestEnds) {
    if (FlashStreamData(plan.stream.data() + at, end - at, &window) != 0) return false;
    at = end;
  }
  uint16_t crc = 0;
  return FlashEndStream(&window, &state) == 0 && state.programmed == length &&
         FlashChecksum(0, length, UpdateSequence::CRC_START, &crc) == 0 &&
         crc == Crc16::Update(image.data(), length, UpdateSequence::CRC_START);
}

// The re-update, its phases timed in the chip's time.
bool Reupdate(const Bytes& image, const Part& p, ChipSim::Chip* chip, SectorDiff::Outcome* outcome) {
  SectorDiff::Settings settings = {true, nullptr, Reupdate::DIGEST_BYTES_PER_REQUEST,
                                   [chip] { return double(ChipNs(chip)) / 1e9; }};
  Reupdate::Result r = Reupdate::Run(p.info, p.interleave, image.data(), uint32_t(image.size()), settings, false);
  *outcome = r.diff;
  return r.ok();
}

// One run over old content: seconds of chip time from after the connection
// to the end of the check, or a negative value on a failure.
double Measure(const Bytes& image, const Bytes& old, uint32_t speed, const std::string& flashFile, bool full,
               SectorDiff::Outcome* outcome) {
  std::ofstream(flashFile, std::ios::binary).write(reinterpret_cast<const char*>(old.data()), long(old.size()));
  ChipSim::Options options;
  options.flashFile = flashFile;
  std::string error;
  ChipSim::ChipPtr chip = ChipSim::Create(options, &error);
  if (!chip) {
    Fail(error);
    return -1;
  }
  ChipSim::Start(chip.get());
  Platform::SetTimeScale(OPEN_TIME_SCALE);
  bool ok = TargetConnection::Open(ChipSim::HostPath(chip.get()), speed) == 0;
  Platform::SetTimeScale(1);
  uint64_t start = ChipNs(chip.get());
  Part part;
  ok = ok && IdentifyPart(&part) && (full ? FullUpdate(image, part) : Reupdate(image, part, chip.get(), outcome));
  uint64_t end = ChipNs(chip.get());
  if (TargetConnection::Current.openFlag) TargetConnection::Close();
  Bytes flash = ChipSim::FlashContent(chip.get());
  ChipSim::Stop(chip.get());
  ok = ok && flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
  return ok ? double(end - start) / 1e9 : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: reflash_figures IMAGE SPEED WORKDIR\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (image.size() < CHANGED_SECTOR + CHANGED_BYTES) return Fail(std::string("cannot read enough of ") + argv[1]);
  uint32_t speed = uint32_t(std::strtoul(argv[2], nullptr, 10));
  std::string flashFile = std::string(argv[3]) + "/reflash-flash.bin";
  Bytes old = image;
  old.resize(0x100000, 0xFF);
  auto changedAt = [&](uint32_t at) {
    Bytes changed = old;
    for (uint32_t i = 0; i < CHANGED_BYTES; ++i) changed[at + i] = uint8_t(~image[at + i]);
    return changed;
  };

  SectorDiff::Outcome same, one, unused;
  double full = Measure(image, changedAt(CHANGED_SECTOR), speed, flashFile, true, &unused);
  double again = Measure(image, old, speed, flashFile, false, &same);
  double sector = Measure(image, changedAt(CHANGED_SECTOR), speed, flashFile, false, &one);
  // Every other 64 KiB sector of the image changed in turn: the spread.
  double fastest = sector, slowest = sector;
  for (uint32_t at = 0x10000; at + CHANGED_BYTES <= image.size(); at += CHANGED_BYTES) {
    double t = at == CHANGED_SECTOR ? sector : Measure(image, changedAt(at), speed, flashFile, false, &unused);
    if (t < 0) return Fail("an update failed or the flash does not hold the image");
    fastest = std::min(fastest, t);
    slowest = std::max(slowest, t);
  }
  std::remove(flashFile.c_str());
  if (full < 0 || again < 0 || sector < 0) return Fail("an update failed or the flash does not hold the image");
  std::printf("reflash_full_update_%u %.3f s\n", speed, full);
  std::printf("reflash_same_image_%u %.3f s\n", speed, again);
  std::printf("reflash_one_sector_%u %.3f s\n", speed, sector);
  std::printf("reflash_one_sector_fastest_%u %.3f s\n", speed, fastest);
  std::printf("reflash_one_sector_slowest_%u %.3f s\n", speed, slowest);
  const struct {
    const char* name;
    const SectorDiff::Outcome& o;
  } runs[] = {{"same_image", same}, {"one_sector", one}};
  for (const auto& r : runs) {
    std::printf("reflash_%s_compared %u sectors\n", r.name, r.o.compared);
    std::printf("reflash_%s_erased %u sectors\n", r.name, r.o.erased);
    std::printf("reflash_%s_programmed %u sectors\n", r.name, r.o.programmed);
    for (int phase = 0; phase < SectorDiff::PHASE_COUNT; ++phase) {
      std::printf("reflash_%s_%s %.3f s\n", r.name, SectorDiff::PhaseName(SectorDiff::Phase(phase)),
                  r.o.seconds[phase]);
    }
    std::printf("reflash_%s_line %llu bytes\n", r.name, static_cast<unsigned long long>(r.o.lineBytes));
  }
  std::printf("goal_reflash_same_image %.3f s\n", again);
  std::printf("goal_reflash_one_sector_speedup %.2f ratio\n", full / sector);
  std::printf("goal_reflash_one_sector_speedup_worst %.2f ratio\n", full / slowest);
  std::printf("goal_reflash_one_sector_speedup_best %.2f ratio\n", full / fastest);
  return 0;
}
