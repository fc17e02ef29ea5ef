// The terminal on Win32: the console's screen buffer width, its input buffer.
#include <io.h>
#include <windows.h>

#include "platform/console/terminal.h"

unsigned ConsoleTerminal::Columns(FILE* f) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fileno(f)));
  if (GetConsoleScreenBufferInfo(console, &info) && info.dwSize.X > 0) return unsigned(info.dwSize.X);
  return 0;
}

void ConsoleTerminal::DiscardInput() {
  FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
}
