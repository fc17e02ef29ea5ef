// The terminal's width on POSIX: the window size the terminal reports.
#include <sys/ioctl.h>

#include "platform/console/terminal.h"

unsigned ConsoleTerminal::Columns(FILE* f) {
  winsize size;
  if (ioctl(fileno(f), TIOCGWINSZ, &size) == 0) return size.ws_col;
  return 0;
}
