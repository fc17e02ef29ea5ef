// The platform services on Win32 other than the serial port and the user
// messages (message_boxes_win32.cpp for the handheld program, the console
// text for the console program): a named mutex for the single instance (one
// per port for the console program), a system thread for the worker, the
// shell's Programs folder, the handheld's own calls (handheld.h), and for
// the console program the GPS control command, Ctrl-C and the regular-file
// check. Text crosses into the system calls as wide text. Compiled for
// Windows CE (_WIN32_WCE), it uses only calls that system has: there is no
// console there, and the GPS update mode is the kernel's alone.
#include "platform/platform.h"

#include <windows.h>
#ifndef _WIN32_WCE
#include <shlobj.h>
#endif
// The platform's DeleteFile is Platform::DeleteFile here; the system's is
// called by its wide name.
#undef DeleteFile

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/handheld.h"
#include "platform/win32/wide_text.h"

namespace {

// The device whose full-power requirement holds the handheld awake, and the
// flag saying that it is named by its device name.
const wchar_t KEEP_AWAKE_DEVICE[] = L"BKL1:";
const ULONG POWER_NAME = 0x00000001;
// The Programs folder under a root folder given by the console program.
const char ROOT_PROGRAMS_FOLDER[] = "\\Windows\\Start Menu\\Programs";
// Room for the GPS control command line: the command, quotes and argument.
const size_t COMMAND_LINE_CAPACITY = 1024;

std::atomic<double> gTimeScale{1.0};
std::string gRoot;        // empty: the handheld's own root (the system drive)
std::string gGpsControl;  // empty: the kernel I/O control itself
std::string gGpsProblem;
void (*gWorkerEntry)() = nullptr;
void (*gInterruptHandler)(int signal) = nullptr;

struct Guard {
  std::string port;  // the port the guard stands for
  std::string name;  // the mutex name
  std::string error;
};

Guard gGuard;

DWORD WINAPI WorkerThread(LPVOID) {
  gWorkerEntry();
  return 0;
}

// The system's words for error code.
std::string SystemErrorText(DWORD code) {
  char text[256];
  WideText::SystemErrorText(code, text, sizeof text);
  return text;
}

#ifndef _WIN32_WCE
// The first word of a command line as the system's start-up code splits it:
// up to the first blank, or within the quotes that open it.
std::string FirstWord(const std::string& line) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  if (line[start] == '"') {
    size_t close = line.find('"', start + 1);
    return line.substr(start + 1, close == std::string::npos ? std::string::npos : close - start - 1);
  }
  return line.substr(start, line.find_first_of(" \t", start) - start);
}

// Runs the GPS control command line with value added as its last argument
// and waits for it. It is started directly (found on the path), never
// through a shell, so nothing in it is expanded; the program splits its own
// words, by the system's rules. Why a command cannot start or ends with a
// non-zero code is kept in gGpsProblem.
void RunGpsControl(uint32_t value) {
  std::string line = gGpsControl + " " + std::to_string(value);
  wchar_t wideLine[COMMAND_LINE_CAPACITY];
  gGpsProblem.clear();
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!WideText::FromNarrow(line.c_str(), wideLine, COMMAND_LINE_CAPACITY)) {
    gGpsProblem = "cannot start '" + FirstWord(line) + "': the command line is too long";
  } else if (!CreateProcessW(nullptr, wideLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    gGpsProblem = "cannot start '" + FirstWord(line) + "': " + SystemErrorText(GetLastError());
  } else {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (code != 0) gGpsProblem = "'" + line + "' exited with status " + std::to_string(code);
  }
}

// Ctrl-C and Ctrl-Break stand for SIGINT; the handler runs on a thread of
// its own, and the console read waiting for an answer ends. Other events
// keep the system's handling.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  gInterruptHandler(SIGINT);
  return TRUE;
}
#endif

// The mutex name for the port: the plain name for the handheld's own port,
// so that the handheld program and the console program on COM8 exclude each
// other; for another port the name with the port added in capitals (port
// names are not case-sensitive), without the device-namespace prefix and
// the colon, any backslash written as '_' (a backslash separates a mutex
// name's namespace).
std::string GuardName(const char* name, const std::string& port) {
  std::string key = port;
  if (key.compare(0, 4, "\\\\.\\") == 0) key.erase(0, 4);
  if (!key.empty() && key.back() == ':') key.pop_back();
  for (char& c : key) c = c == '\\' ? '_' : char(std::toupper((unsigned char)c));
  return key == "COM8" ? std::string(name) : std::string(name) + "." + key;
}

}  // namespace

void Platform::SetRoot(const char* directory) {
  gRoot = directory ? directory : "";
}

const char* Platform::GpsControlProblem() {
  return gGpsProblem.c_str();
}

// Every interruption is reported as SIGINT: Ctrl-C or Ctrl-Break at the console.
const char* Platform::InterruptName(int) {
  return "SIGINT";
}

#ifdef _WIN32_WCE
// Only a command-line program runs a GPS control command or asks at a
// console, and Windows CE has neither a console nor such a program: no
// command is taken, interruptions come from nowhere and nobody is asked.
bool Platform::SetGpsControlCommand(const char* command, bool) {
  return command == nullptr;
}

void Platform::OnInterrupt(void (*handler)(int signal)) {
  gInterruptHandler = handler;
}

bool Platform::CanAsk() {
  return false;
}
#else
// A command line with no word is refused; so is one with a quote that is
// not closed, which the system would extend to the line's end. The command
// inherits the program's streams.
bool Platform::SetGpsControlCommand(const char* command, bool) {
  gGpsControl.clear();
  gGpsProblem.clear();
  if (!command) return true;
  std::string line = command;
  size_t quotes = 0;
  for (char c : line) quotes += c == '"';
  if (FirstWord(line).empty() || quotes % 2 != 0) return false;
  gGpsControl = line;
  return true;
}

void Platform::OnInterrupt(void (*handler)(int signal)) {
  gInterruptHandler = handler;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// A console program asks on the console: standard input must be one (a
// file, a pipe or the NUL device cannot answer).
bool Platform::CanAsk() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}
#endif

// ---- Time ---------------------------------------------------------------

void Platform::SetTimeScale(double scale) {
  gTimeScale.store(scale);
}
double Platform::TimeScale() {
  return gTimeScale.load();
}
// The serial time-outs here are the driver's, never scaled.
void Platform::SetLineTimeScale(double) {}

void Platform::Sleep(uint32_t milliseconds) {
  ::Sleep(DWORD(milliseconds * gTimeScale.load()));
}

// ---- Single instance ----------------------------------------------------

// The mutex is created unowned; its existence is the guard. The handle is
// kept until the process ends, which releases the name. Its name holds the
// port (GuardName), so that updates on different ports run side by side.
Platform::GuardResult Platform::CreateInstanceGuard(const char* name) {
  static HANDLE mutex = nullptr;
  wchar_t wideName[MAX_PATH];
  if (mutex) return GUARD_OWNED;
  gGuard.port = Platform::SerialPortName("COM8");
  gGuard.name = GuardName(name, gGuard.port);
  if (!WideText::FromNarrow(gGuard.name.c_str(), wideName, MAX_PATH)) {
    gGuard.error = "mutex " + gGuard.name + ": the name is too long";
    return GUARD_ERROR;
  }
  HANDLE h = CreateMutexW(nullptr, FALSE, wideName);
  if (!h) {
    gGuard.error = "mutex " + gGuard.name + ": " + SystemErrorText(GetLastError());
    return GUARD_ERROR;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return GUARD_ALREADY_RUNNING;
  }
  mutex = h;
  return GUARD_OWNED;
}

const char* Platform::GuardErrorText() {
  return gGuard.error.c_str();
}

// A mutex does not name its holder: the port and the mutex it is.
#ifndef _WIN32_WCE
namespace {
std::string MutexHolder(const std::string& mutexName) {
  return "held by another GPS firmware update (mutex " + mutexName + ")";
}
}  // namespace

// A port's mutex that exists is held by another update.
std::string Platform::SerialPortHolder(const char* guardName, const char* device) {
  wchar_t wideName[MAX_PATH];
  std::string name = GuardName(guardName, device);
  if (!WideText::FromNarrow(name.c_str(), wideName, MAX_PATH)) return "";
  HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, wideName);
  if (!h) return "";
  CloseHandle(h);
  return MutexHolder(name);
}

// The port's mutex, made here: held while the object lives.
Platform::PortLock::PortLock(const char* guardName, const char* device) {
  wchar_t wideName[MAX_PATH];
  std::string name = GuardName(guardName, device);
  if (!WideText::FromNarrow(name.c_str(), wideName, MAX_PATH)) {
    error_ = "mutex " + name + ": the name is too long";
    return;
  }
  HANDLE h = CreateMutexW(nullptr, FALSE, wideName);
  if (!h) {
    error_ = "mutex " + name + ": " + SystemErrorText(GetLastError());
    return;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    result_ = GUARD_ALREADY_RUNNING;
    holder_ = MutexHolder(name);
    return;
  }
  result_ = GUARD_OWNED;
  handle_ = intptr_t(h);
}

Platform::PortLock::~PortLock() {
  if (handle_ != -1) CloseHandle(HANDLE(handle_));
}
#endif

const char* Platform::GuardHolder(const char* job) {
  static std::string text;
  text = gGuard.port + " is in use by " + (job ? job : "another GPS firmware update") + " (mutex " + gGuard.name + ")";
  return text.c_str();
}

// A mutex does not name its holder's process.
std::vector<std::string> Platform::GuardHolderArguments() {
  return {};
}

// ---- Worker and power ---------------------------------------------------

// One worker per process: the entry is kept for the thread to call, and the
// thread's handle is left to the process end.
void Platform::StartWorker(void (*entry)()) {
  gWorkerEntry = entry;
  CreateThread(nullptr, 0, WorkerThread, nullptr, 0, nullptr);
}

// The idle-timer reset is what keeps the system from suspending; the
// request also holds the backlight in the state given (0: full power),
// a power requirement whose handle is the token, until its release.
uint32_t Platform::KeepAwakeRequest(uint32_t value) {
  SystemIdleTimerReset();
  HANDLE h = SetPowerRequirement(const_cast<wchar_t*>(KEEP_AWAKE_DEVICE), int(value), POWER_NAME, nullptr, 0);
  return uint32_t(uintptr_t(h));
}

// A request the power manager refused gave no handle: nothing to release.
void Platform::KeepAwakeRelease(uint32_t token) {
  if (token != 0) ReleasePowerRequirement(reinterpret_cast<HANDLE>(uintptr_t(token)));
}

// With a GPS control command (console program) the command stands in for
// the GPS update mode control; otherwise the kernel is asked.
void Platform::KernelIoControl(uint32_t code, const void* input, uint32_t inputSize) {
#ifndef _WIN32_WCE
  if (!gGpsControl.empty()) {
    uint32_t value;
    if (code != GPS_UPDATE_MODE_CONTROL || inputSize != sizeof value) return;
    std::memcpy(&value, input, sizeof value);
    RunGpsControl(value);
    return;
  }
#endif
  DWORD returned = 0;
  ::KernelIoControl(code, const_cast<void*>(input), inputSize, nullptr, 0, &returned);
}

// ---- Files --------------------------------------------------------------

namespace {

// The Programs folder's wide path: under the root folder when one is set,
// else the shell's (the user's own on desktop Windows).
bool ProgramsFolder(wchar_t* out) {
  char local[Platform::LOCAL_PATH_CAPACITY];
  if (!gRoot.empty()) {
    return Platform::LocalPath(ROOT_PROGRAMS_FOLDER, local, sizeof local) &&
           WideText::FromNarrow(local, out, Platform::PATH_CAPACITY);
  }
#ifdef _WIN32_WCE
  return SHGetSpecialFolderPath(nullptr, out, CSIDL_PROGRAMS, FALSE);
#else
  return SHGetSpecialFolderPathW(nullptr, out, CSIDL_PROGRAMS, FALSE);
#endif
}

}  // namespace

// The system's printf-style wide formatting, whose %s takes wide text (as
// on Windows CE); it gives a negative count when the path does not fit.
void Platform::DeleteInProgramsFolder(const char* format) {
  wchar_t folder[PATH_CAPACITY];
  wchar_t wideFormat[PATH_CAPACITY];
  wchar_t path[PATH_CAPACITY];
  if (!ProgramsFolder(folder) || !WideText::FromNarrow(format, wideFormat, PATH_CAPACITY)) return;
  int n = _snwprintf(path, PATH_CAPACITY, wideFormat, folder);
  if (n < 0 || size_t(n) >= PATH_CAPACITY) return;
  DeleteFileW(path);
}

// A path from the root ("\Windows\...") lies under the root folder when one
// is set; otherwise it is the handheld's own path, which on desktop Windows
// is on the system drive wherever the program was started. Any other path
// is a local path already.
bool Platform::LocalPath(const char* handheldPath, char* out, size_t capacity) {
  std::string prefix;
  bool fromRoot = handheldPath[0] == '\\' && handheldPath[1] != '\\';
  if (fromRoot && !gRoot.empty()) prefix = gRoot;
#ifndef _WIN32_WCE
  wchar_t windows[MAX_PATH];
  if (fromRoot && gRoot.empty() && GetWindowsDirectoryW(windows, MAX_PATH) >= 2 && windows[1] == L':') {
    prefix = {char(windows[0]), ':'};
  }
#endif
  int n = std::snprintf(out, capacity, "%s%s", prefix.c_str(), handheldPath);
  return n >= 0 && size_t(n) < capacity;
}

void Platform::DeleteFile(const char* localPath) {
  wchar_t wide[PATH_CAPACITY];
  if (WideText::FromNarrow(localPath, wide, PATH_CAPACITY)) DeleteFileW(wide);
}

bool Platform::IdentifyFile(const char* localPath, FileIdentity* identity) {
  wchar_t wide[PATH_CAPACITY];
  if (!WideText::FromNarrow(localPath, wide, PATH_CAPACITY)) return false;
  HANDLE h = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!known) return false;
  *identity = {info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
               uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow,
               uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime};
  return true;
}

const char* Platform::RegularFileProblem(const char* localPath, uint64_t* size) {
  static std::string reason;
  wchar_t wide[PATH_CAPACITY];
  if (!WideText::FromNarrow(localPath, wide, PATH_CAPACITY)) return "cannot be opened: the path is not valid";
  DWORD attributes = GetFileAttributesW(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return (reason = "cannot be opened: " + SystemErrorText(GetLastError())).c_str();
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "is a directory";
  // Opened without access, only to ask what it is: a pipe or a device then
  // shows its type without being read.
  HANDLE h = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return (reason = "cannot be opened: " + SystemErrorText(GetLastError())).c_str();
#ifdef _WIN32_WCE
  // Windows CE tells no file type; a device or a pipe has no size.
  DWORD high = 0;
  DWORD low = GetFileSize(h, &high);
  bool sized = low != INVALID_FILE_SIZE || GetLastError() == NO_ERROR;
  CloseHandle(h);
  if (!sized) return "is not a regular file";
  *size = uint64_t(high) << 32 | low;
  return nullptr;
#else
  DWORD type = GetFileType(h);
  LARGE_INTEGER bytes = {};
  bool sized = type == FILE_TYPE_DISK && GetFileSizeEx(h, &bytes);
  CloseHandle(h);
  if (type == FILE_TYPE_PIPE) return "is a FIFO";
  if (type == FILE_TYPE_CHAR) return "is a device";
  if (!sized) return "is not a regular file";
  *size = uint64_t(bytes.QuadPart);
  return nullptr;
#endif
}
