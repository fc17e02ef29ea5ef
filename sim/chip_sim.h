#pragma once
// The GPS chip emulator as a library: one emulated chip (CPU, RAM, boot ROM,
// registers, UART, chip-select memories) whose UART is the master side of a
// pseudo-terminal. The host under test opens HostPath() as its serial port.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ChipSim {

// Faults to inject. Byte counts are 1-based and count bytes on the line in
// the named direction since the emulator started; 0 disables a fault.
struct Faults {
  uint32_t stuckAddress = 0;  // flash offset (bus-wide) whose bits stick
  uint16_t stuckMask = 0;     // bits that stay 1 at stuckAddress (never program to 0)
  bool stuck = false;
  bool eraseFails = false;                          // every erase ends with the part's failure status
  uint32_t eraseHangMs = 0;                         // an erase stays busy this long in wall-clock time
  uint32_t dropToChip = 0, dropFromChip = 0;        // drop the n-th byte
  uint32_t corruptToChip = 0, corruptFromChip = 0;  // flip bits of the n-th byte
  uint32_t silentAfter = 0;                         // the chip's transmitter falls silent after n bytes sent
  uint32_t powerLossAfter = 0;                      // back to the boot ROM after n bytes received by the chip
  // Power lost at an instant of chip time (virtual time less idle time, as
  // TimeByPhase counts it), or at a seeded random instant within the first
  // powerLossSpanNs of an update phase ("erase", "program", "checksum"; the
  // phase's end if it ends sooner). An operation of the flash cut off by it
  // is left half done. The chip then restarts in its boot ROM.
  uint64_t powerLossAtNs = 0;
  std::string powerLossPhase;
  uint64_t powerLossSpanNs = 0;
  bool powerLossFlashBusy = false;  // the span counts only time a flash operation is under way
  uint64_t seed = 1;                // the random instant and the bits a cut-off operation leaves
};

struct Options {
  uint8_t chipId = 0x30;  // chip family: 0x20, 0x22, 0x23, 0x30, 0x35
  uint32_t refClockHz = 26000000;
  int32_t config = -1;               // CHIP_CONFIG value; -1: follows from refClockHz and variant
  int32_t clockCode = -1;            // CLOCK_CODE value; -1: follows from refClockHz and variant
  int variant = 0;                   // 0 or 1 (0x30 family: CHIP_CONFIG bit 6)
  uint32_t bootRomWord = 0;          // word at 0x20000020; 0: as on a chip of the family
  std::string part = "AM29LV800BB";  // chip select 0: a part name, "ram", "none" or "dead"
  int busWidth = 16;                 // 16: one x16 device; 32: two side by side
  std::string secondPart;            // 32-bit bus only: a different second device ("" = same)
  std::string flashFile;             // content of chip select 0's window, loaded and saved
  // A flash file of another size than the flash's is loaded as far as it
  // goes and saved at the flash's size (gps-chip-sim refuses one unless
  // asked with --resize-flash).
  bool resizeFlash = true;
  std::string traceFile;          // decoded protocol trace
  std::string linkPath;           // symlink to the pty slave ("" = none)
  bool realtime = false;          // pace virtual time to the wall clock (gps-chip-sim does by default)
  uint32_t csWaitStates = 3;      // wait states of every bus cycle in a chip-select window
  bool startInUpdateMode = true;  // false: the chip starts in normal running (mode line 0)
  std::string modeSocket;         // the GPS mode line's socket ("" = none; see SetModeLine)
  Faults faults;
};

// One write to a chip register, in the order the chip program made them.
struct RegisterWrite {
  uint32_t address;
  uint32_t value;
  uint8_t size;   // 2 or 4 bytes
  uint64_t atNs;  // virtual time of the write
};

// Why the emulator stopped by itself, if it did. For an invalid instruction
// pc is that instruction; for a memory access it is the start of the basic
// block that made the access (the CPU core does not track the exact one).
struct GuardReport {
  bool hit = false;
  uint32_t pc = 0;
  uint32_t address = 0;
  std::string what;  // e.g. "unmapped read", "write into running code"
};

std::string FormatGuard(const GuardReport& report);  // one line: what, pc, address

struct Chip;  // opaque

// Ends a chip: stops its thread (saving the flash file) and frees all it holds.
struct ChipDeleter {
  void operator()(Chip* chip) const;
};
using ChipPtr = std::unique_ptr<Chip, ChipDeleter>;

// Builds a chip in its boot ROM, waiting for a boot upload; its pty exists
// when this returns. Null (and *error set) on a bad option.
ChipPtr Create(const Options& options, std::string* error);
const char* HostPath(const Chip* chip);  // pty slave for the host's serial port
void Start(Chip* chip);                  // runs the chip on its own thread
void Stop(Chip* chip);                   // stops the thread; saves the flash file
// Why the last save of the flash file failed; "" when it did not.
std::string FlashSaveError(const Chip* chip);

GuardReport Guard(const Chip* chip);
std::vector<RegisterWrite> RegisterWrites(const Chip* chip);  // every MMIO register write
std::vector<uint8_t> SynthesizerMessage(const Chip* chip);    // bytes the synthesizer port got
uint32_t UartBaud(const Chip* chip);                          // the chip's current UART bit rate
bool ReadMemory(const Chip* chip, uint32_t address, void* out, uint32_t count);
bool WriteMemory(Chip* chip, uint32_t address, const void* data, uint32_t count);
std::vector<uint8_t> FlashContent(const Chip* chip);  // chip select 0 as the CPU reads it
uint64_t VirtualTimeNs(const Chip* chip);
// Time the chip spent working or on the line, by phase, and apart from it
// the idle time spent waiting for the host (only real time has any):
// "boot rom: ..., loader: ..., agent: ...; idle: ...".
std::string TimeByPhase(const Chip* chip);
// For benchmarks: instructions executed since Create; the time word
// programs kept chip select 0's (first) flash device busy; bytes on the line
// both ways.
uint64_t InstructionCount(const Chip* chip);
uint64_t ProgramBusyNs(const Chip* chip);
uint64_t LineBytes(const Chip* chip);
// The update's flash phases as far as seen: "erase: 8.000 ms from 2.000 ms, ...".
std::string UpdatePhaseTimes(const Chip* chip);
struct PhaseSpan {
  bool seen;
  uint64_t startNs, endNs;  // chip time; endNs 0 while the phase lasts
  uint64_t flashBusyNs;     // time within it that a flash operation was under way
};
// Phase 0 erase, 1 program, 2 checksum.
std::vector<PhaseSpan> UpdatePhaseSpans(const Chip* chip);
uint32_t PowerLosses(const Chip* chip);  // how often the power has been lost
// The flash operation the last power loss cut off ("a sector erase", "a
// word program", ...), "" when none was under way.
std::string LastPowerLossCut(const Chip* chip);
// The GPS mode line: true resets the chip into its boot ROM in update mode
// (it then takes a boot upload), false into normal running, where it takes
// no boot upload and sends nothing. The flash keeps its state.
void SetModeLine(Chip* chip, bool updateMode);
bool InNormalRunning(const Chip* chip);
// Host bytes lost at the chip's full receive FIFO since Create.
uint32_t UartOverruns(const Chip* chip);
// The longest stretch of the program's work between two polls of the line
// (a read of the UART's received byte, or a status read that finds the
// receive FIFO empty) that ended with a byte to take, one that arrived
// while the program worked, since Create or the last ResetPollGap:
// instructions, processor time, and where the polls that began and ended
// it were made (the starts of their basic blocks).
struct PollGap {
  uint64_t instructions = 0;
  uint64_t ns = 0;
  uint32_t startPc = 0, endPc = 0;
};
PollGap MaxPollGap(const Chip* chip);
void ResetPollGap(Chip* chip);
bool InBootRom(const Chip* chip);  // waiting for a boot upload
bool Halted(const Chip* chip);     // stopped by a guard

// What the host can know of the line without waiting on the wall clock.
struct LineState {
  bool quiet;            // the chip waits for the host with nothing else to do (or stopped)
  uint64_t bytesToHost;  // bytes the chip has put on the line for the host since Create
};
// Waits until the chip has taken all hostBytes bytes the host has written
// since Create and waits for more with nothing scheduled, or has stopped on
// a guard, or has run limitNs of virtual time more. Every byte the chip
// sent is then readable at the host's end. Not with the realtime option.
LineState WaitQuiet(const Chip* chip, uint64_t hostBytes, uint64_t limitNs);
uint32_t CpuClockHz(const Chip* chip);  // the processor's current clock

}  // namespace ChipSim
