#pragma once
// The emulated chip's state record, the constants of its memory map, and
// the functions its components (one file each in sim/) give one another.
// Private to sim/.
#include <unicorn/unicorn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/boot_rom.h"
#include "sim/chip_regs.h"
#include "sim/chip_sim.h"
#include "sim/cycle_model.h"
#include "sim/flash/nor_flash.h"
#include "sim/mode_line.h"
#include "sim/protocol_trace.h"
#include "sim/sim_line.h"
#include "sim/update_phases.h"

namespace ChipSim {

constexpr uint32_t RAM_SIZE = 0x10000;
constexpr uint32_t ROM_BASE = 0x20000000;
constexpr uint32_t ROM_SIZE = 0x10000;
constexpr uint32_t ROM_REVISION_WORD = 0x20;
constexpr uint32_t ROM_IDLE_LOOP = 0xEAFFFFFE;  // "b ." fills the boot ROM
constexpr uint32_t CS_WINDOW_BASE = 0x40000000;
constexpr uint32_t CS_WINDOW_SIZE = 0x01000000;
constexpr int CHIP_SELECTS = 8;
// UART status reads at most this many instructions apart are a wait loop.
constexpr uint64_t BUSY_WAIT_INSTRUCTIONS = 16;
constexpr uint32_t CPSR_SVC_NO_IRQ = 0xD3;  // SVC mode, IRQ and FIQ masked, ARM state
constexpr uint32_t CPSR_THUMB = 0x20;
constexpr uint64_t SLICE_PS = 2000000000ull;  // 2 ms of virtual time per run slice
constexpr size_t REGISTER_WRITE_LIMIT = 1 << 20;
constexpr uint64_t PS_PER_NS = 1000;
constexpr uint32_t UNTIL_NEVER = 0xFFFFFFF0;
constexpr size_t HOST_READ_LOW_WATER = 64;
constexpr int STALLED_POLLS_BEFORE_SLEEP = 1000;

// On the functions that run at every translated block or flash access:
// the sanitizer build is unoptimised, and instrumenting them made the chip
// programs' busy-wait loops several times slower in wall time, past the
// host's scaled time-outs. They only do arithmetic on the chip's fields.
#define CHIP_SIM_HOT __attribute__((no_sanitize("address", "undefined")))

enum Stage { STAGE_BOOT_ROM, STAGE_CPU, STAGE_NORMAL, STAGE_HALTED };
enum Phase { PHASE_BOOT_ROM, PHASE_LOADER, PHASE_AGENT, PHASE_COUNT };
const char* const PHASE_NAMES[PHASE_COUNT] = {"boot rom", "loader", "agent"};

// One MMIO mapping: its callbacks get the chip and the mapping's base.
struct Mapping {
  Chip* chip;
  uint32_t base;
  int cs;  // chip-select index, -1 for a register block
  // Bytes the chip select's bus decodes (0: all of the window), and the mask
  // that wraps an offset into them when that is a power of two (else 0).
  // Buses are built before the CPU's memory map and never rebuilt.
  uint32_t busSize;
  uint32_t busMask;
};

// The chip's state, its fields grouped by the component that owns them.
// Built by Create and torn down by its destructor (chip_setup.cpp).
struct Chip {
  Chip() = default;
  ~Chip();
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  Options opt;

  // The CPU core and the memory map (memory_map.cpp).
  uc_engine* uc = nullptr;
  alignas(4096) uint8_t ram[RAM_SIZE] = {};
  alignas(4096) uint8_t rom[ROM_SIZE] = {};
  NorFlash::Bus buses[CHIP_SELECTS];
  ChipRegs::State regs;
  Mapping mappings[CHIP_SELECTS + 8];
  uc_hook hooks[6] = {};
  std::vector<RegisterWrite> writes;      // every register write, up to REGISTER_WRITE_LIMIT
  uint32_t lastFlashOffset = 0xFFFFFFFF;  // the flash poll: offset of the last read
  int stalledPolls = 0;                   // polls of a flash held busy in wall-clock time
  uint64_t flashEventPs = 0;              // the flash's next event as the last access left it (chip select 0)
  uint64_t watchdogPs = 0;                // when the started watchdog resets the chip; 0: not started

  // The line, its trace and the UART's registers (line_pump.cpp, uart_registers.cpp).
  SimLine::State line;
  ProtocolTrace::State trace;
  int idleReads = 0;  // UART status reads in a row that saw the same wait
  uint16_t lastStatus = 0xFFFF;
  uint64_t lastStatusInstructions = 0;  // instructions at the last UART status read
  uint64_t lastPollInstructions = 0;    // instructions at the last poll of the line
  uint64_t lastPollPs = 0;
  uint32_t lastPollPc = 0;
  PollGap pollGap;  // the longest stretch between two of those

  // The virtual clock (virtual_clock.cpp).
  uint64_t nowPs = 0;
  uint64_t psPerCycle = 1;
  uint64_t sliceEndPs = 0;
  uint64_t phasePs[PHASE_COUNT] = {};
  uint64_t idlePs = 0;  // virtual time spent waiting for the host
  std::chrono::steady_clock::time_point wallStart;
  uint64_t wallStartPs = 0;

  // Cycle charging (block_cycles.cpp).
  uint64_t instructions = 0;  // executed
  uint32_t blockPc = 0;       // start of the basic block being run
  CycleModel::Cache cycles;   // block costs of code in RAM
  // The block started last: its cost (with what leaving through its
  // conditional last instruction costs more) and the cache clock it holds for.
  struct LastBlock {
    uint32_t address = 0xFFFFFFFF, size = 0, stamp = 0;
    bool thumb = false;
    CycleModel::BlockCost cost;
  };
  LastBlock lastBlock;
  bool flushPending = false;  // RAM changed from outside: drop translated code

  // Resets: the boot ROM, power loss and the mode line (chip_resets.cpp).
  BootRom::State boot;
  Phase phase = PHASE_BOOT_ROM;
  Stage stage = STAGE_BOOT_ROM;
  UpdatePhases::State phases;  // erase, program, checksum; the planned power loss
  bool powerOff = false;       // the planned power loss has come: nothing runs until the restart
  uint32_t powerLosses = 0;
  std::string lastCut;  // the flash operation the last power loss cut off ("" none)
  ModeLine::Server modeLine;
  bool modeLineCalled = false;  // a client waits on the mode-line socket
  int modeLineRequest = -1;     // SetModeLine's value, until the chip's thread applies it

  // Program tracking and the guards (program_guard.cpp).
  uint32_t progLo = 0, progHi = 0;  // the running program's code and constant data
  std::vector<uint8_t> image;       // the boot upload, to find its moved copy
  bool moved = false;
  bool runRequested = false;                                       // the host sent a run request
  uint32_t blocksLo = 0, blocksHi = 0;                             // extent of the last run of block writes
  std::vector<uint8_t> filled = std::vector<uint8_t>(RAM_SIZE);    // RAM bytes the CPU wrote since the upload
  std::vector<uint8_t> searched = std::vector<uint8_t>(RAM_SIZE);  // RAM blocks already looked at as a moved copy
  GuardReport guard;

  // The chip's thread and the host's calls (chip_sim.cpp, chip_accessors.cpp).
  mutable std::mutex mu;
  mutable std::atomic<int> hostWaiting{0};
  // What WaitQuiet watches, published by the chip's thread under its own
  // lock so that a host waiting on it never contends for mu.
  struct Published {
    bool idle = false;  // waits for the host with nothing else to do
    bool halted = false;
    uint32_t toChipCount = 0;
    uint64_t toHostCount = 0;
    uint64_t nowPs = 0;
  };
  mutable std::mutex publishMu;
  mutable std::condition_variable published;
  Published pub;
  std::atomic<bool> stopRequested{false};
  std::thread thread;
  int wake[2] = {-1, -1};

  // Set-up (chip_setup.cpp).
  std::string saveError;  // why the last save of the flash file failed
  int linkLock = -1;      // held while this chip serves its link
};

// Program tracking and the guards (program_guard.cpp).
namespace ProgramGuard {

// Stops the chip for good and records the first reason (later ones are
// dropped: the first is the fault, the rest follow from it).
void Halt(Chip* c, uint32_t pc, uint32_t address, const std::string& what);
// A decoded host frame: during the loader's phase, block writes and the run
// request tell which program the host is loading and when it is started.
void NoteHostFrame(Chip* c, const ProtocolTrace::Frame& f);
// Forgets the running program and what the CPU wrote: nothing runs.
void ResetProgram(Chip* c);
// A boot upload of image starts at 0: it is the running program.
void TrackUpload(Chip* c, const std::vector<uint8_t>& image);
// A basic block starting at address outside the running program's code.
void BlockOutsideProgram(Chip* c, uint32_t address);
// The code at pc was copied into RAM at run time, outside the program's image.
bool FromRamCode(const Chip* c, uint32_t pc);
void OnRamWrite(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user);
bool OnBadAccess(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* user);
bool OnInvalidInstruction(uc_engine* uc, void* user);
void OnException(uc_engine* uc, uint32_t number, void* user);

}  // namespace ProgramGuard

// Accessors from other threads take the lock; the chip's thread lets them in
// between run slices.
struct HostLock {
  const Chip* c;
  std::unique_lock<std::mutex> lock;
  explicit HostLock(const Chip* chip) : c(chip) {
    c->hostWaiting++;
    lock = std::unique_lock<std::mutex>(c->mu);
    c->hostWaiting--;
  }
};

// The virtual clock (virtual_clock.cpp).
uint64_t WallPs(const Chip* c);  // virtual time that the wall clock has reached
// The flash-busy time of an update phase and a planned power loss: where
// time advanced to ps stops instead.
uint64_t WatchPhase(Chip* c, uint64_t ps);
// Moves virtual time on while the chip works or its line carries bytes;
// runs at every block: unless a flash operation runs within an update
// phase or a power loss is planned, a plain add.
CHIP_SIM_HOT inline void AdvanceTo(Chip* c, uint64_t ps);
void AdvanceIdle(Chip* c, uint64_t ps);  // time on while the chip only waits for the host
void UpdateCpuClock(Chip* c);            // after a clock register changed

// The line pump and the event wait (line_pump.cpp).
bool TakeByte(Chip* c, uint8_t* value);  // the oldest byte in the receive FIFO, as SimLine::Take
void PumpLine(Chip* c, bool always = false);
uint64_t FlashNextEventPs(const Chip* c);  // 0: none
void Publish(Chip* c, bool idle);
void WaitOnHost(Chip* c, int timeoutMs);
void WaitForEvent(Chip* c);

// Power loss, the mode line and the boot ROM (chip_resets.cpp).
bool PowerIsOff(const Chip* c);
void FlushCode(Chip* c);  // drops translated code and cached block costs
void PowerLoss(Chip* c);
void ResetByModeLine(Chip* c, bool updateMode);
// The watchdog's reset, once its count has run out.
void ServeWatchdog(Chip* c);
void ServeModeLine(Chip* c);
void EnterBootRom(Chip* c);
void StartUpload(Chip* c, const BootRom::Upload& upload);

// Cycle charging (block_cycles.cpp): the CPU core's block and RAM-write hooks.
CHIP_SIM_HOT void OnBlock(uc_engine* uc, uint64_t address, uint32_t size, void* user);
void OnRamWrite(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* user);

// The UART's registers (uart_registers.cpp).
bool IsUart(uint32_t address);
uint32_t ReadUart(Chip* c, uint32_t address);
void WriteUart(Chip* c, uint32_t address, uint32_t value);

// The memory map (memory_map.cpp): maps the memories and registers into a
// new CPU core and adds the hooks; false (and *error) when it cannot.
bool SetUpCpu(Chip* c, std::string* error);

// Set-up (chip_setup.cpp).
void SaveFlash(Chip* c);  // chip select 0's content into the flash file, if one is named

// A flash operation is under way, as the last flash access left it
// (operations start on accesses, and are polled by them).
CHIP_SIM_HOT inline bool FlashBusy(const Chip* c) {
  return c->flashEventPs > c->nowPs;
}

CHIP_SIM_HOT inline void AdvanceTo(Chip* c, uint64_t ps) {
  if (ps <= c->nowPs || c->powerOff) return;
  if ((c->phases.current >= 0 && FlashBusy(c)) || c->phases.lossAtPs) ps = WatchPhase(c, ps);
  c->phasePs[c->phase] += ps - c->nowPs;
  c->nowPs = ps;
}

}  // namespace ChipSim
