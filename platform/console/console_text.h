#pragma once
// What the console text (the messages of a console program) offers beyond
// platform.h: the output streams, for tests.
#include <cstdio>

namespace ConsoleText {
// Where the success message goes (default stdout) and where the warning,
// the prompt, failures and progress go (default stderr).
void SetStreams(FILE* out, FILE* err);
// True while standard output is reserved for the program's own result
// (Platform::SetConsole): what others would print there goes elsewhere.
bool OutputReserved();
}  // namespace ConsoleText
