#pragma once
// The one owner of the end of a connection on the command line. Whatever way
// a job leaves the scope (return, failure, interruption, exception), the
// destructor ends what is still open: the part is released where asked, the
// connection closed (the agent ends its service, the chip is back in its
// boot ROM, the port gets its settings back and closes), and the GPS
// update mode left where the scope entered it. An open that failed after
// the loader had answered leaves the loader (or a just-started agent)
// running: the end walks the chip on to the agent and ends its service, so
// that the chip is back in its boot ROM there too.
#include <cstdint>
#include <string>

class ConnectionScope {
 public:
  // modeSwitchMs: the wait after each switch of the GPS update mode.
  explicit ConnectionScope(uint32_t modeSwitchMs) : modeSwitchMs_(modeSwitchMs) {}
  ~ConnectionScope() { End(); }
  ConnectionScope(const ConnectionScope&) = delete;
  ConnectionScope& operator=(const ConnectionScope&) = delete;

  // Enters the GPS update mode; the end leaves it.
  void EnterGpsMode();
  // The update sequence entered the mode itself; the end leaves it.
  void LeaveGpsModeAtEnd() { leaveGpsMode_ = true; }
  // A part may be identified: the end releases it before closing.
  void ReleasePartAtEnd() { releasePart_ = true; }
  // TargetConnection::Open on port to finalSpeed failed: the end brings
  // back a chip the open left past its boot ROM.
  void OpenFailed(const std::string& port, uint32_t finalSpeed);
  // Ends now what is open; a second call does nothing.
  void End();

 private:
  uint32_t modeSwitchMs_;
  bool leaveGpsMode_ = false;
  bool releasePart_ = false;
  bool openFailed_ = false;
  std::string port_;
  uint32_t finalSpeed_ = 0;
};
