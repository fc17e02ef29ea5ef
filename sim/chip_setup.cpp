// Building and ending a chip: its memories, flash file, link, planned power
// loss and mode-line socket.
#include "sim/chip_state.h"
#include "sim/flash_file.h"
#include "sim/link_claim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ChipSim {

namespace {

void SetUpRom(Chip* c) {
  for (uint32_t i = 0; i < ROM_SIZE; i += 4) memcpy(c->rom + i, &ROM_IDLE_LOOP, 4);
  memcpy(c->rom + ROM_REVISION_WORD, &c->regs.bootRomWord, 4);
}

bool SetUpFlash(Chip* c, std::string* error) {
  const Options& o = c->opt;
  if (!NorFlash::BusInit(c->buses[0], o.part, o.busWidth, o.secondPart, error)) return false;
  for (int cs = 1; cs < CHIP_SELECTS; cs++)
    if (!NorFlash::BusInit(c->buses[cs], "none", 16, "", error)) return false;
  if (!o.flashFile.empty()) {
    std::vector<uint8_t> content;
    if (!FlashFile::Load(o.flashFile, NorFlash::BusSize(c->buses[0]), o.resizeFlash, &content, error)) return false;
    if (!content.empty()) NorFlash::BusLoad(c->buses[0], content);
  }
  const Faults& f = o.faults;
  int devices = o.busWidth == 32 ? 2 : 1;
  for (int i = 0; i < devices; i++) {
    NorFlash::DeviceFaults cf;
    cf.eraseFails = f.eraseFails;
    cf.eraseHangMs = f.eraseHangMs;
    uint32_t deviceOfWord = devices == 2 ? (f.stuckAddress / 2) % 2 : 0;
    cf.stuck = f.stuck && deviceOfWord == uint32_t(i);
    cf.stuckWord = f.stuckAddress / (2 * devices);
    cf.stuckMask = f.stuckMask;
    NorFlash::BusSetFaults(c->buses[0], i, cf);
  }
  return true;
}

// The planned power loss; false (and *error) for an unknown phase.
bool SetUpPowerLoss(Chip* c, std::string* error) {
  const Faults& f = c->opt.faults;
  UpdatePhases::Plan plan;
  plan.atPs = f.powerLossAtNs * PS_PER_NS;
  plan.seed = f.seed;
  if (!f.powerLossPhase.empty()) {
    plan.phase = UpdatePhases::PhaseNamed(f.powerLossPhase);
    plan.spanPs = f.powerLossSpanNs * PS_PER_NS;
    plan.flashBusyOnly = f.powerLossFlashBusy;
    if (plan.phase == UpdatePhases::PHASE_COUNT) {
      *error = "unknown update phase " + f.powerLossPhase + " (erase, program or checksum)";
      return false;
    }
  }
  UpdatePhases::Init(c->phases, plan);
  return true;
}

bool SetUpModeLine(Chip* c, std::string* error) {
  return c->opt.modeSocket.empty() || ModeLine::Listen(c->modeLine, c->opt.modeSocket, error);
}

// Under the link's lock, a link left there is a stopped emulator's: it is
// replaced.
bool SetUpLink(Chip* c, std::string* error) {
  if (c->opt.linkPath.empty()) return true;
  c->linkLock = LinkClaim::Lock(c->opt.linkPath, error);
  if (c->linkLock < 0) return false;
  struct stat st;
  if (lstat(c->opt.linkPath.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      *error = c->opt.linkPath + " exists and is not a symbolic link";
      return false;
    }
    unlink(c->opt.linkPath.c_str());
  }
  if (symlink(c->line.slavePath.c_str(), c->opt.linkPath.c_str()) != 0) {
    *error = "cannot create the link " + c->opt.linkPath + ": " + strerror(errno);
    return false;
  }
  return true;
}

// The link path is a symlink to this chip's pty (not one that an earlier
// chip left there).
bool OwnsLink(const Chip* c) {
  if (c->opt.linkPath.empty() || c->line.slavePath.empty()) return false;
  char target[256];
  ssize_t n = readlink(c->opt.linkPath.c_str(), target, sizeof target - 1);
  if (n < 0) return false;
  target[n] = 0;
  return c->line.slavePath == target;
}

}  // namespace

void SaveFlash(Chip* c) {
  if (c->opt.flashFile.empty() || c->buses[0].kind != NorFlash::BusKind::Flash) return;
  c->saveError.clear();
  FlashFile::Save(c->opt.flashFile, NorFlash::BusContent(c->buses[0]), &c->saveError);
}

ChipPtr Create(const Options& options, std::string* error) {
  auto chip = std::make_unique<Chip>();
  Chip* c = chip.get();
  c->opt = options;
  // The register-write log takes its whole room now: grown as it filled, it
  // moved up to 12 MB into new room at each doubling, a pause of the chip's
  // thread that a busy machine stretched past the host's reply time-out (at
  // the program requests around flash offsets 0x1C00, 0x3C00, 0x7C00 and
  // 0xF800 of an update). Room never written costs no memory.
  c->writes.reserve(REGISTER_WRITE_LIMIT);
  c->line.faults = {options.faults.dropToChip,      options.faults.dropFromChip, options.faults.corruptToChip,
                    options.faults.corruptFromChip, options.faults.silentAfter,  options.faults.powerLossAfter};
  CycleModel::CacheInit(c->cycles, RAM_SIZE);
  int width = options.part == "none" ? 0 : options.busWidth;
  bool ok = ChipRegs::Init(c->regs, options.chipId, options.refClockHz, options.config, options.clockCode,
                           options.variant, options.bootRomWord, width, error) &&
            SetUpFlash(c, error) && SetUpCpu(c, error) && SimLine::Open(c->line, error) &&
            ProtocolTrace::Open(c->trace, options.traceFile, error) && pipe2(c->wake, O_NONBLOCK) == 0 &&
            SetUpLink(c, error) && SetUpPowerLoss(c, error) && SetUpModeLine(c, error);
  if (!ok) return nullptr;
  SetUpRom(c);
  EnterBootRom(c);
  if (!options.startInUpdateMode) c->stage = STAGE_NORMAL;
  return ChipPtr(chip.release());
}

Chip::~Chip() {
  Stop(this);
  if (OwnsLink(this)) unlink(opt.linkPath.c_str());
  if (uc) uc_close(uc);
  SimLine::Close(line);
  ProtocolTrace::Close(trace);
  ModeLine::Close(modeLine);
  LinkClaim::Unlock(linkLock, opt.linkPath);
  for (int fd : wake)
    if (fd >= 0) close(fd);
}

void ChipDeleter::operator()(Chip* c) const {
  std::unique_ptr<Chip> owned(c);
}

}  // namespace ChipSim
