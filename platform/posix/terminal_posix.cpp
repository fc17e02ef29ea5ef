// The terminal on POSIX: the window size it reports, its input queue.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console/terminal.h"

unsigned ConsoleTerminal::Columns(FILE* f) {
  winsize size;
  if (ioctl(fileno(f), TIOCGWINSZ, &size) == 0) return size.ws_col;
  return 0;
}

void ConsoleTerminal::DiscardInput() {
  if (isatty(STDIN_FILENO) == 1) tcflush(STDIN_FILENO, TCIFLUSH);
}
