#pragma once
// The one owner of the end of a connection on the command line. Whatever way
// a job leaves the scope (return, failure, interruption, exception), the
// destructor ends what is still open: the part is released where asked, the
// connection closed (the agent ends its service, the chip is back in its
// boot ROM, the port gets its settings back and closes), and the GPS
// update mode left where the scope entered it.
class ConnectionScope {
 public:
  ConnectionScope() = default;
  ~ConnectionScope() { End(); }
  ConnectionScope(const ConnectionScope&) = delete;
  ConnectionScope& operator=(const ConnectionScope&) = delete;

  // Enters the GPS update mode; the end leaves it.
  void EnterGpsMode();
  // The update sequence entered the mode itself; the end leaves it.
  void LeaveGpsModeAtEnd() { leaveGpsMode_ = true; }
  // A part may be identified: the end releases it before closing.
  void ReleasePartAtEnd() { releasePart_ = true; }
  // Ends now what is open; a second call does nothing.
  void End();

 private:
  bool leaveGpsMode_ = false;
  bool releasePart_ = false;
};
