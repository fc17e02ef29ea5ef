#pragma once
// What the console text (the messages of a console program) offers beyond
// platform.h: the output streams, for tests.
#include <cstdint>
#include <cstdio>

namespace ConsoleText {
// Where the success message goes (default stdout) and where the warning,
// the prompt, failures and progress go (default stderr).
void SetStreams(FILE* out, FILE* err);

// Follows the progress as the console is told it, for a program that
// drives this one: every phase, identified part, progress step and counted
// wait. While one follows, the console draws no progress of its own.
class ProgressObserver {
 public:
  virtual void Phase(const char* phase) = 0;
  virtual void Part(const char* name) = 0;
  virtual void Start(const char* label, uint32_t total) = 0;
  virtual void Advance(uint32_t done) = 0;
  virtual void Finish() = 0;
  virtual void Wait(const char* label, uint32_t milliseconds) = 0;

 protected:
  ~ProgressObserver() = default;
};
// The one observer (nullptr: none); it must outlive its registration.
void SetProgressObserver(ProgressObserver* observer);
}  // namespace ConsoleText
