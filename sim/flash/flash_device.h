#pragma once
// One x16 flash device inside the NOR flash model: its state record, the
// embedded operations it runs on the caller's virtual clock, and the entry
// points of its two command sets. Private to sim/flash: the bus
// (nor_flash.h) is the model's only interface.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/flash/nor_flash.h"

namespace NorFlash {

using WallClock = std::chrono::steady_clock;

// Status register bits of the status-register family.
constexpr uint8_t SR7_READY = 0x80;
constexpr uint8_t SR6_ERASE_SUSPENDED = 0x40;
constexpr uint8_t SR5_ERASE_ERROR = 0x20;
constexpr uint8_t SR4_PROGRAM_ERROR = 0x10;
constexpr uint8_t SR3_VPP_LOW = 0x08;  // programming voltage is always good here: never set
constexpr uint8_t SR2_PROGRAM_SUSPENDED = 0x04;
constexpr uint8_t SR1_LOCKED = 0x02;
constexpr uint8_t SR_ERROR_BITS = SR5_ERASE_ERROR | SR4_PROGRAM_ERROR | SR3_VPP_LOW | SR1_LOCKED;

// Per-sector guard bits: protection (unlock-cycle) or lock (status-register).
constexpr uint8_t GUARD_LOCKED = 0x1;  // also "protected"
constexpr uint8_t GUARD_LOCKED_DOWN = 0x2;

// Timings that do not depend on the part.
constexpr uint64_t US = 1000;
constexpr uint64_t MS = 1000 * US;
constexpr uint64_t ERASE_WINDOW_NS = 50 * US;  // more sectors accepted after each 0x30
constexpr uint64_t ERASE_SUSPEND_LATENCY_NS = 20 * US;
constexpr uint64_t PROGRAM_SUSPEND_LATENCY_NS = 5 * US;
constexpr uint64_t PROTECTED_PROGRAM_NS = 1 * US;
constexpr uint64_t PROTECTED_ERASE_NS = 50 * US;
constexpr uint64_t PROGRAM_LIMIT_NS = 200 * US;  // a word that cannot verify times out here

// Typical timings and command decoding of a family of parts. A part takes
// the first row whose command set matches and whose maker matches (nullptr
// matches every maker). Erase time of a sector = base + perKiB x its KiB;
// chip erase takes chipErase, or the sum of the sector times when 0.
struct Timing {
  char commandSet;
  const char* maker;
  uint64_t programNs;
  uint64_t eraseBaseNs;
  uint64_t erasePerKiBNs;
  uint64_t chipEraseNs;
  bool eraseWindow;     // sector erase waits for more sectors before it starts
  uint32_t unlockMask;  // word address bits decoded in unlock cycles
};

enum JobKind : uint8_t { JOB_NONE, JOB_PROGRAM, JOB_ERASE, JOB_CHIP_ERASE };
enum JobPhase : uint8_t {
  PHASE_WINDOW,   // sector erase accepting more sectors until endNs
  PHASE_RUNNING,  // ends at endNs (and not before hangUntil)
  PHASE_FAILED,   // unlock-cycle family: timed out, busy until a reset
};
enum Mode : uint8_t { MODE_ARRAY, MODE_ID, MODE_STATUS };

// Bus cycles of a command being written.
enum Cycle : uint8_t {
  CYCLE_IDLE,
  CYCLE_UNLOCKED1,      // A: 0xAA seen
  CYCLE_UNLOCKED2,      // A: 0xAA 0x55 seen, command next
  CYCLE_ERASE1,         // A: 0x80 seen, second 0xAA next
  CYCLE_ERASE2,         // A: second 0xAA seen
  CYCLE_ERASE3,         // A: second 0x55 seen, 0x30 or 0x10 next
  CYCLE_PROGRAM_DATA,   // A and I: address and data of a program next
  CYCLE_ERASE_CONFIRM,  // I: 0x20 seen, 0xD0 next
  CYCLE_LOCK_COMMAND,   // I: 0x60 seen, 0x01, 0xD0 or 0x2F next
  CYCLE_BYPASS_RESET,   // A in unlock bypass: 0x90 seen, 0x00 next
};

struct Job {
  JobKind kind = JOB_NONE;
  JobPhase phase = PHASE_RUNNING;
  bool fails = false;        // ends in failure: erase unchanged, or a word that cannot verify
  bool timedOut = false;     // unlock-cycle family: DQ5 shown
  bool hang = false;         // may not end before hangUntil
  uint8_t errorBits = 0;     // status-register family: bits set when the job ends
  uint16_t data = 0;         // program: data written (DQ7 polling)
  uint16_t result = 0;       // program: what the word holds afterwards
  uint32_t word = 0;         // program: word address
  uint64_t endNs = 0;        // end of the window or of the operation
  uint64_t suspendNs = 0;    // a suspend takes effect then (0: none asked)
  uint64_t remainingNs = 0;  // left to run while suspended
  WallClock::time_point hangUntil;
};

struct Device {
  const Part* part = nullptr;
  const Timing* timing = nullptr;
  bool statusRegister = false;  // command set 'I'
  std::vector<uint16_t> array;
  uint32_t wordMask = 0;                // sizes are powers of two: higher lines are not connected
  std::vector<uint32_t> sectorStart;    // first word of each sector
  std::vector<uint16_t> sectorOfChunk;  // sector of each 1024-word chunk
  std::vector<uint8_t> erasing;         // sectors of the running or suspended erase
  std::vector<uint8_t> guard;           // GUARD_* per sector
  Mode mode = MODE_ARRAY;
  Cycle cycle = CYCLE_IDLE;
  bool bypass = false;         // unlock-cycle family: in unlock bypass mode
  uint8_t status = 0;          // status-register family: error bits
  uint16_t toggle = 0;         // DQ6 as last read
  uint16_t dq2 = 0;            // DQ2 as last read
  Job job;                     // the running operation
  Job held;                    // the suspended operation
  bool plain = true;           // idle in read-array mode: reads are array lookups
  uint64_t programBusyNs = 0;  // time word programs kept the device busy, for benchmarks
  DeviceFaults faults;
};

// Device state and time (flash_device.cpp).
std::unique_ptr<Device> NewDevice(const Part* part);
void PowerUp(Device& c);
// Power lost at nowNs: what has ended by then has ended, an operation still
// running is cut off (an erase leaves its sectors holding random bits, a
// word program a random subset of the bits it was clearing), then the
// device powers up. seed makes the random part repeatable. Returns what
// was cut off (JOB_NONE: nothing).
JobKind PowerLoss(Device& c, uint64_t nowNs, uint64_t seed);
uint16_t ReadDevice(Device& c, uint32_t word, uint64_t nowNs);
void WriteDevice(Device& c, uint32_t word, uint16_t value, uint64_t nowNs);
void ApplyStuck(Device& c);
uint32_t SectorOf(const Device& c, uint32_t word);
bool Protected(const Device& c, uint32_t sector);
bool CanSuspend(const Device& c);
bool LockingPart(const Device& c);
uint64_t EraseNs(const Device& c, JobKind kind);
void ClearErasing(Device& c);
// Starts an erase of the sectors marked in c.erasing.
void BeginErase(Device& c, JobKind kind, JobPhase phase, uint64_t nowNs);
// Starts programming data at word. Storage becomes old AND data; a bit that
// should become 0 but is stuck, or (unlock-cycle parts) a 0 asked to become
// 1, keeps the word from verifying.
void BeginProgram(Device& c, uint32_t word, uint16_t data, bool refused, uint64_t nowNs);
void Suspend(Device& c);
void Resume(Device& c, uint64_t nowNs);
uint16_t IdWord(const Device& c, uint32_t word);  // autoselect / read-identifier data

// The unlock-cycle command set (unlock_cycle.cpp).
uint16_t UnlockCycleRead(Device& c, uint32_t word);
void UnlockCycleWrite(Device& c, uint32_t word, uint16_t value, uint64_t nowNs);

// The status-register command set (status_register.cpp).
uint16_t StatusRegisterRead(const Device& c, uint32_t word);
void StatusRegisterWrite(Device& c, uint32_t word, uint16_t value, uint64_t nowNs);

}  // namespace NorFlash
