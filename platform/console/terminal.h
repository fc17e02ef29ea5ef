#pragma once
// What the console text asks of the system's terminal; posix/ and win32/
// each answer it in a file of their own.
#include <cstdio>

namespace ConsoleTerminal {
// The width in columns of the terminal that f writes to; 0 when f is no
// terminal or the width is unknown.
unsigned Columns(FILE* f);
// Throws away what was typed on the terminal of standard input and not yet
// read; nothing when standard input is no terminal.
void DiscardInput();
}  // namespace ConsoleTerminal
