#pragma once
// The GPS chip emulator as a library: one emulated chip (CPU, RAM, boot ROM,
// registers, UART, chip-select memories) whose UART is the master side of a
// pseudo-terminal. The host under test opens HostPath() as its serial port.
#include <cstdint>
#include <string>
#include <vector>

namespace ChipSim {

// Faults to inject. Byte counts are 1-based and count bytes on the line in
// the named direction since the emulator started; 0 disables a fault.
struct Faults {
  uint32_t stuckAddress = 0;      // flash offset (bus-wide) whose bits stick
  uint16_t stuckMask = 0;         // bits that stay 1 at stuckAddress (never program to 0)
  bool stuck = false;
  bool eraseFails = false;        // every erase ends with the part's failure status
  uint32_t eraseHangMs = 0;       // an erase stays busy this long in wall-clock time
  uint32_t dropToChip = 0, dropFromChip = 0;        // drop the n-th byte
  uint32_t corruptToChip = 0, corruptFromChip = 0;  // flip bits of the n-th byte
  uint32_t silentAfter = 0;       // the chip's transmitter falls silent after n bytes sent
  uint32_t powerLossAfter = 0;    // back to the boot ROM after n bytes received by the chip
};

struct Options {
  uint8_t chipId = 0x30;          // chip family: 0x20, 0x22, 0x23, 0x30, 0x35
  uint32_t refClockHz = 26000000;
  int32_t config = -1;            // CHIP_CONFIG value; -1: follows from refClockHz and variant
  int32_t clockCode = -1;         // CLOCK_CODE value; -1: follows from refClockHz and variant
  int variant = 0;                // 0 or 1 (0x30 family: CHIP_CONFIG bit 6)
  uint32_t bootRomWord = 0;       // word at 0x20000020; 0: as on a chip of the family
  std::string part = "AM29LV800BB";  // chip select 0: a part name, "ram", "none" or "dead"
  int busWidth = 16;              // 16: one x16 chip; 32: two side by side
  std::string secondPart;         // 32-bit bus only: a different second chip ("" = same)
  std::string flashFile;          // content of chip select 0's window, loaded and saved
  std::string traceFile;          // decoded protocol trace
  std::string linkPath;           // symlink to the pty slave ("" = none)
  bool realtime = false;          // pace virtual time to the wall clock
  Faults faults;
};

// One write to a chip register, in the order the chip program made them.
struct RegisterWrite {
  uint32_t address;
  uint32_t value;
  uint8_t size;                   // 2 or 4 bytes
  uint64_t atNs;                  // virtual time of the write
};

// Why the emulator stopped by itself, if it did. For an invalid instruction
// pc is that instruction; for a memory access it is the start of the basic
// block that made the access (the CPU core does not track the exact one).
struct GuardReport {
  bool hit = false;
  uint32_t pc = 0;
  uint32_t address = 0;
  std::string what;               // e.g. "unmapped read", "write into running code"
};

std::string FormatGuard(const GuardReport& report);  // one line: what, pc, address

struct Chip;  // opaque

// Builds a chip in its boot ROM, waiting for a boot upload; its pty exists
// when this returns. Nullptr (and *error set) on a bad option.
Chip* Create(const Options& options, std::string* error);
const char* HostPath(const Chip* chip);   // pty slave for the host's serial port
void Start(Chip* chip);                   // runs the chip on its own thread
void Stop(Chip* chip);                    // stops the thread; saves the flash file
void Destroy(Chip* chip);

GuardReport Guard(const Chip* chip);
std::vector<RegisterWrite> RegisterWrites(const Chip* chip);  // every MMIO register write
std::vector<uint8_t> SynthesizerMessage(const Chip* chip);    // bytes the synthesizer port got
uint32_t UartBaud(const Chip* chip);          // the chip's current UART bit rate
bool ReadMemory(const Chip* chip, uint32_t address, void* out, uint32_t count);
bool WriteMemory(Chip* chip, uint32_t address, const void* data, uint32_t count);
std::vector<uint8_t> FlashContent(const Chip* chip);   // chip select 0 as the CPU reads it
uint64_t VirtualTimeNs(const Chip* chip);
std::string TimeByPhase(const Chip* chip);
// For benchmarks: instructions executed since Create; the time word
// programs kept chip select 0's (first) flash chip busy; bytes on the line
// both ways.
uint64_t InstructionCount(const Chip* chip);
uint64_t ProgramBusyNs(const Chip* chip);
uint64_t LineBytes(const Chip* chip);    // "boot rom: ..., loader: ..., agent: ..."
bool InBootRom(const Chip* chip);             // waiting for a boot upload
bool Halted(const Chip* chip);                // stopped by a guard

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
uint32_t CpuClockHz(const Chip* chip);        // the processor's current clock

}  // namespace ChipSim
