#pragma once
// The platform services the application and the link need, as operations.
// Everything above this header is the same on every platform; posix/
// implements it for POSIX systems (serial_posix.cpp the serial port,
// platform_posix.cpp the rest), and a port to another system adds its own
// folder beside it (platform/CMakeLists.txt picks one by target system).
//
// Each operation is marked [handheld] when the handheld's program needs it
// and a port must give it its real meaning, or [host] when it serves the
// desktop hosts and the tests only: a handheld port may make it do nothing
// (or, for the path and port name mappings, give its input back).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

// ---- Time -------------------------------------------------------------
// [host] Every wait and read time-out is multiplied by the time scale (1 unless a
// test sets it), so tests can run the sequence's real waits quickly.
void SetTimeScale(double scale);
double TimeScale();
// [host] The serial time-outs take the line time scale instead, once one is
// set: a test whose line leads to an emulated chip, which may run slower
// than real time on a busy machine, shortens the fixed waits alone and
// keeps the line's time-outs (POSIX; the Win32 driver's time-outs are
// never scaled).
void SetLineTimeScale(double scale);
// [handheld]
void Sleep(uint32_t milliseconds);
// [handheld] Sleeps like Sleep and, where the platform can show it, counts the wait
// down under the given label.
void Wait(uint32_t milliseconds, const char* label);

// ---- Host settings ----------------------------------------------------
// [host] What a desktop command line decides for the platform; the handheld
// has fixed answers.
// The folder that stands for the handheld's root folder (default ".").
void SetRoot(const char* directory);
// The serial device that stands for the handheld's "COM8" (the platform's
// own default when never set).
void SetSerialDevice(const char* path);
// The command run, with the argument 1 or 0 added, to switch the GPS update
// mode; nullptr (the default) does nothing. Its words are split as a shell
// would (blanks, quotes and backslashes) but nothing is expanded and no
// shell runs it. False, and no command set, when it cannot be split
// (an unterminated quote) or has no words.
// A command that has not ended after GPS_CONTROL_TIMEOUT_MS is stopped and
// counts as failed. With outputToErrorStream what the command writes to
// its standard output goes to the error stream, for a program whose
// standard output carries its own result (POSIX; on Win32 the command
// writes where the program does).
bool SetGpsControlCommand(const char* command, bool outputToErrorStream);
const uint32_t GPS_CONTROL_TIMEOUT_MS = 5000;
// Why the last GPS control command failed ("cannot start 'tool': No such
// file or directory", "'tool 1' exited with status 3"); "" when it ran
// well or none is set. The platform shows nothing itself: the caller that
// switched the mode (KernelIoControl) reports it.
const char* GpsControlProblem();
// Calls handler with the signal number on an interruption request (SIGINT,
// SIGTERM, SIGHUP or SIGPIPE on POSIX). A blocking read of standard input returns early on
// one. handler must only set flags or end the process.
void OnInterrupt(void (*handler)(int signal));
// The name a user reads for an interruption OnInterrupt reported ("SIGTERM",
// "SIGHUP (the terminal closed)").
const char* InterruptName(int signal);
// How much the console shows: quiet leaves failures only (and a warning
// that waits for Enter); with standardOutputReserved every message and the
// progress go to the error stream, so that standard output carries only
// what the program writes there itself (a machine-readable result).
void SetConsole(bool quiet, bool standardOutputReserved);

// ---- Single instance --------------------------------------------------
enum GuardResult { GUARD_OWNED, GUARD_ALREADY_RUNNING, GUARD_ERROR };
// [handheld] Creates the named, process-wide guard and holds it until the process
// ends. GUARD_ALREADY_RUNNING when another process holds it. A host with
// many serial ports takes one guard per serial device (set the device
// first), so that updates on different ports run side by side.
GuardResult CreateInstanceGuard(const char* name);
// [host] Why GUARD_ERROR: the guard's path and the reason.
const char* GuardErrorText();
// [host] After GUARD_ALREADY_RUNNING: the guarded port and what is known of
// the holder, such as "/dev/ttyS7 is in use, held by user nobody, process
// 4242 (minicom); lock /run/lock/LCK..ttyS7"; with job (what the holder
// runs) "/dev/ttyS7 is in use by JOB, held by ...".
const char* GuardHolder(const char* job = nullptr);
// [host] After GUARD_ALREADY_RUNNING: the holder's arguments, its program
// first, when the holder runs this same program; empty for another program
// or where the system does not tell.
std::vector<std::string> GuardHolderArguments();

// ---- User messages ----------------------------------------------------
const uint32_t MESSAGE_ERROR = 0x10;  // stop icon
const uint32_t MESSAGE_EXCLAMATION = 0x30;
const uint32_t MESSAGE_INFORMATION = 0x40;
// [handheld] Shows text (lines separated by "\r\n") under caption with the OK button
// and the given icon; returns when the user has acknowledged it.
void ShowMessage(const char* text, const char* caption, uint32_t icon);
// [host] The start prompt of a command line. CanAsk: whether there is a
// terminal to ask on. Ask shows question and reads one answer line.
enum Answer { ANSWER_START, ANSWER_DECLINE, ANSWER_END_OF_INPUT, ANSWER_INTERRUPTED };
bool CanAsk();
// Enter, "y" or "yes" start; "n" or "no" decline; anything else asks again.
Answer Ask(const char* question);
// [host] One line under a failure message naming what failed; shown where
// the platform has room for it.
void ShowDetail(const char* text);
// [host] One line saying that the port is in use, naming it and, where
// known, its holder and the holder's job.
void ShowAlreadyRunning(const char* job = nullptr);
// [host] One warning line about something that went wrong beside the
// update (a failed GPS control command); shown where there is room for it.
void ShowWarning(const char* text);

// ---- Progress ---------------------------------------------------------
// [host] A long step: total units (bytes) to do under label. Shown on the
// error stream: on a terminal one line redrawn in place, elsewhere one line
// per tenth done.
void ProgressStart(const char* label, uint32_t total);
void ProgressAdvance(uint32_t done);
// Ends the step's progress, also one that stopped short of its total (a
// failure), so that the lines after it start afresh.
void ProgressFinish();
// [host] The job enters a phase ("connect", "identify", "erase", "program",
// ...) or has identified the flash part: nothing on a console of its own,
// but a program that drives this one and draws its progress follows them.
void ProgressPhase(const char* phase);
void ProgressPart(const char* name);

// ---- Worker and power -------------------------------------------------
// [handheld] Starts entry on a background thread that is never joined.
void StartWorker(void (*entry)());
// [handheld] The pair of calls, made once a second, that keeps the handheld
// from suspending: the request resets the system's idle timer and takes
// what the platform holds awake at power state value (0: full power),
// held until the release is given the token the request gave. A token of
// 0 holds nothing, and its release does nothing.
uint32_t KeepAwakeRequest(uint32_t value);
void KeepAwakeRelease(uint32_t token);
// The kernel I/O control code that switches the GPS chip into its update
// mode (input: a 32-bit 1) and back (0).
const uint32_t GPS_UPDATE_MODE_CONTROL = 0x01010122;
// [handheld] The platform's kernel I/O control with a small input buffer
// and no output; its result is not needed.
void KernelIoControl(uint32_t code, const void* input, uint32_t inputSize);

// ---- Files ------------------------------------------------------------
// The handheld's paths (MAX_PATH, the terminating zero included).
const size_t PATH_CAPACITY = 260;
// The longest local path the system takes, the terminating zero included:
// the handheld's MAX_PATH on Win32, PATH_MAX on POSIX.
#ifdef _WIN32
const size_t LOCAL_PATH_CAPACITY = PATH_CAPACITY;
#else
const size_t LOCAL_PATH_CAPACITY = 4096;
#endif
// [handheld] Deletes the file format names in the handheld's Programs folder:
// format is printf-style 8-bit text with one %s, which stands for the
// folder's path ("%s\name.lnk"). The path stays in the system's own text
// form from the folder query to the deletion (wide text on Win32), so no
// character of the folder is changed on the way. A path longer than the
// system takes (LOCAL_PATH_CAPACITY), a missing folder or a missing file
// deletes nothing, and nothing is reported.
void DeleteInProgramsFolder(const char* format);
// [host] The path under which the file system knows the handheld path.
// False when it does not fit capacity.
bool LocalPath(const char* handheldPath, char* out, size_t capacity);
// [handheld] Deletes the file; a missing file is not an error and nothing is reported.
void DeleteFile(const char* localPath);
// [handheld] What tells one file from another and one version of it from
// the next: the volume and the file's number on it, its size and the time
// of its last change. Taken before and after a file is read, it shows that
// what was read is the file a path still names.
struct FileIdentity {
  uint64_t volume;
  uint64_t index;
  uint64_t size;
  uint64_t modified;  // the system's own unit
};
// [handheld] False when the file cannot be examined.
bool IdentifyFile(const char* localPath, FileIdentity* identity);
inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.index == b.index && a.size == b.size && a.modified == b.modified;
}
// [host] nullptr when localPath names a regular file (*size its bytes);
// else why it cannot be read as one: "is a directory", "is a FIFO", "is a
// device", "is not a regular file" or "cannot be opened: " and the
// operating system's reason.
const char* RegularFileProblem(const char* localPath, uint64_t* size);

// ---- Files the command line writes ----------------------------------
// [host] Every file the program writes: never through a symbolic link,
// never into a device, a FIFO, a directory or a file with more than one
// name (hard links); an existing file keeps its permissions.

// Why a job's output file cannot be written at path, or "" when it can:
// path must name nothing or a regular file with one name, and its folder
// must take a new file (one is created there and removed again).
std::string OutputFileProblem(const char* path);
// Writes size bytes to path whole or not at all: into a new file with an
// unpredictable name in path's folder, created exclusively, which then
// takes path's place (an existing file's permissions and, where allowed,
// its owner carried over). "" when written, else why not; nothing is left
// behind on a failure.
std::string WriteOutputFile(const char* path, const void* data, size_t size);

// A stream closed when its owner ends.
struct StreamCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
typedef std::unique_ptr<FILE, StreamCloser> Stream;
// A log written as the program runs (the trace), in place: path is
// created, or an existing regular file with one name emptied and written.
// Empty, with *problem saying why, when path is none of these.
Stream OpenLogFile(const char* path, std::string* problem);

// ---- The machine's serial ports ----------------------------------------
// [host] What the system knows of one serial port.
struct SerialPortInfo {
  std::string device;                 // the path or name to open ("/dev/ttyUSB0", "COM3")
  std::string friendlyName;           // Win32: the name the system shows ("USB Serial Port (COM3)")
  std::string driver;                 // "ftdi_sio", "cdc_acm", "serial8250", "usbser"; "" when unknown
  std::string usbVendor, usbProduct;  // four hex digits each; "" when not on USB
  std::string manufacturer, product, serialNumber;
  std::vector<std::string> links;  // stable names that lead to it (/dev/serial/by-id/...)
  std::string holder;              // "" when free; else who holds its lock ("held by user ...")
};
// [host] The serial ports of the machine, sorted by device. On Linux from
// /sys/class/tty (ports with a device behind them; a legacy UART port the
// system found no UART at is left out) and /dev/serial/by-id, under the
// folder GPS_FW_UPDATE_TEST_SYSTEM_ROOT names when a test sets it; on Win32
// the COM ports SetupAPI, the serial map and the DOS device names know
// (desktop only: the handheld program lists none). The holders as
// SerialPortHolder finds them.
std::vector<SerialPortInfo> ListSerialPorts(const char* guardName);
// [host] Who holds the lock of device, without taking it; "" when no live
// holder has it. guardName as CreateInstanceGuard takes it.
std::string SerialPortHolder(const char* guardName, const char* device);
// [host] A port's lock held for a while by a job that is no update (the
// ports job's probe): the lock an update takes (CreateInstanceGuard's),
// taken the same way and let go when the object goes. result() is
// GUARD_ALREADY_RUNNING when another live process holds it (holder() names
// it, as SerialPortHolder does), GUARD_ERROR when it cannot be taken
// (error() says why). Desktop hosts only.
class PortLock {
 public:
  PortLock(const char* guardName, const char* device);
  ~PortLock();
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;
  GuardResult result() const { return result_; }
  const std::string& holder() const { return holder_; }
  const std::string& error() const { return error_; }

 private:
  GuardResult result_ = GUARD_ERROR;
  std::string holder_, error_;
  std::string path_;      // POSIX: the lock file's path
  intptr_t handle_ = -1;  // the lock file's descriptor, or the mutex's handle
};

// ---- Serial port ------------------------------------------------------
// [handheld] everything below but SerialErrorText, SerialPortName and
// SerialReadTotalLimit.
typedef intptr_t SerialHandle;
const SerialHandle SERIAL_INVALID = -1;

// Read and write time-outs in milliseconds, with the meaning of the
// handheld's serial interface: a read of n bytes ends when they have
// arrived, when more than readInterval passes between two bytes, or when
// readTotalMultiplier x n + readTotalConstant has passed since it began.
// Zero switches a limit off.
struct SerialTimeouts {
  uint32_t readInterval;
  uint32_t readTotalMultiplier;
  uint32_t readTotalConstant;
  uint32_t writeTotalMultiplier;
  uint32_t writeTotalConstant;
};

// Line settings in the handheld's form: byteSize 5 to 8, parity 0 none,
// 1 odd, 2 even; stopBits 0 one, 2 two. flags is the handheld's flag word.
struct SerialLineSettings {
  uint32_t speed;  // any rate in baud: a port sets it as its system allows (POSIX: termios constants or
                   // Linux's termios2; Win32: the DCB's BaudRate)
  uint8_t byteSize;
  uint8_t parity;
  uint8_t stopBits;
  uint32_t flags;
};

// Flag word bits (as in the handheld's line-settings record).
const uint32_t SERIAL_BINARY = 0x0001;
const uint32_t SERIAL_PARITY_CHECK = 0x0002;
const uint32_t SERIAL_OUT_CTS_FLOW = 0x0004;
const uint32_t SERIAL_OUT_DSR_FLOW = 0x0008;
const uint32_t SERIAL_DTR_CONTROL_MASK = 0x0030;  // 0 off, 1 on, 2 handshake
const uint32_t SERIAL_DTR_CONTROL_SHIFT = 4;
const uint32_t SERIAL_OUT_XON = 0x0100;
const uint32_t SERIAL_IN_XON = 0x0200;
const uint32_t SERIAL_RTS_CONTROL_MASK = 0x3000;  // 0 off, 1 on, 2 handshake
const uint32_t SERIAL_RTS_CONTROL_SHIFT = 12;
// Values of the DTR and RTS control fields.
const uint32_t SERIAL_CONTROL_OFF = 0;
const uint32_t SERIAL_CONTROL_ON = 1;
const uint32_t SERIAL_CONTROL_HANDSHAKE = 2;

// Purge flags.
const uint32_t SERIAL_ABORT_TX = 0x01;
const uint32_t SERIAL_ABORT_RX = 0x02;
const uint32_t SERIAL_CLEAR_TX = 0x04;
const uint32_t SERIAL_CLEAR_RX = 0x08;

// [host] The operating system's words for why the last failed serial
// operation failed, such as "No such file or directory"; "" when unknown.
const char* SerialErrorText();
// [host] The serial device the handheld knows as portName (such as "COM8").
const char* SerialPortName(const char* portName);
// Opens an existing device for reading and writing, exclusively.
// deviceName is the handheld's device form: the port name and ":".
SerialHandle SerialOpen(const char* deviceName);
bool SerialGetTimeouts(SerialHandle h, SerialTimeouts* timeouts);
bool SerialSetTimeouts(SerialHandle h, const SerialTimeouts& timeouts);
bool SerialGetLine(SerialHandle h, SerialLineSettings* line);
bool SerialSetLine(SerialHandle h, const SerialLineSettings& line);
bool SerialPurge(SerialHandle h, uint32_t flags);
// Read and write follow the time-outs; *got / *put receive the bytes moved.
// A read that ends by a time-out succeeds with fewer bytes.
bool SerialRead(SerialHandle h, void* buffer, uint32_t count, uint32_t* got);
bool SerialWrite(SerialHandle h, const void* buffer, uint32_t count, uint32_t* put);
void SerialClose(SerialHandle h);

// [host] The longest a read of count bytes may take in all, in unscaled
// milliseconds; 0 when the total limit is off.
uint64_t SerialReadTotalLimit(const SerialTimeouts& timeouts, uint32_t count);

}  // namespace Platform
