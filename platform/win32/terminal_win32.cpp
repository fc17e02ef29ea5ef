// The terminal's width on Win32: the console's screen buffer width.
#include <io.h>
#include <windows.h>

#include "platform/console/terminal.h"

unsigned ConsoleTerminal::Columns(FILE* f) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fileno(f)));
  if (GetConsoleScreenBufferInfo(console, &info) && info.dwSize.X > 0) return unsigned(info.dwSize.X);
  return 0;
}
