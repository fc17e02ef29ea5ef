#pragma once
// What the console text (the messages of a console program) offers beyond
// platform.h: the output streams, for tests.
#include <cstdio>

namespace ConsoleText {
// Where messages and progress go (default stdout) and where failures go
// (default stderr).
void SetStreams(FILE* out, FILE* err);
}  // namespace ConsoleText
