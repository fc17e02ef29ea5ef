#pragma once
// The progress of one board's worker as its parent reads it: one JSON
// object a line on a file descriptor the parent gives (--progress-fd), each
// an event of the job as the console is told it: the phase it enters, the
// flash part once identified, a progress step's start, advance and finish,
// and a counted wait. The worker's JSON report on standard output and its
// last line on standard error (the plain sentence after a failure) end it.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/console/console_text.h"

namespace BoardProgress {

enum class Kind { PHASE, PART, START, ADVANCE, FINISH, WAIT };

struct Event {
  Kind kind = Kind::PHASE;
  std::string text;    // the phase, the part, the step's label or the wait's label
  uint64_t done = 0;   // ADVANCE: units done
  uint64_t total = 0;  // START: units to do; WAIT: milliseconds
};

// One line of the protocol, without its line end.
std::string Encode(const Event& event);
// The event a line holds; nothing when it is not one (the parent ignores
// what it does not know).
std::optional<Event> Decode(const std::string& line);

// The worker's side: writes every console progress call to fd as an event
// line while it lives. A parent that has gone away (a broken pipe) ends the
// writing; the SIGPIPE of that write is the process's to handle (the
// command line takes it, as any interruption, for a request to stop).
class Writer final : public ConsoleText::ProgressObserver {
 public:
  explicit Writer(int fd);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Phase(const char* phase) override;
  void Part(const char* name) override;
  void Start(const char* label, uint32_t total) override;
  void Advance(uint32_t done) override;
  void Finish() override;
  void Wait(const char* label, uint32_t milliseconds) override;

 private:
  void Send(const Event& event);
  int fd_;
  bool broken_ = false;
};

}  // namespace BoardProgress
