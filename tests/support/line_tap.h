#pragma once
// A tap on a serial line: a pseudo-terminal that the program under test
// opens as its port, relayed byte for byte to another serial device (the
// emulated chip's), with every byte recorded in both directions. The line
// speed the program sets on its end is carried over to the far end once
// the bytes written before the change have been taken there, as a UART
// would send them.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LineTap {
 public:
  // Opens the tap in front of farPath; Ok() tells whether that worked.
  explicit LineTap(const std::string& farPath);
  ~LineTap();
  LineTap(const LineTap&) = delete;
  LineTap& operator=(const LineTap&) = delete;

  bool Ok() const { return far_ >= 0 && master_ >= 0; }
  // The device the program opens.
  const std::string& Path() const { return slavePath_; }
  // What went each way so far.
  std::vector<uint8_t> ToFar() const;
  std::vector<uint8_t> FromFar() const;
  // Waits until no byte has moved for quietMs (the last bytes a program
  // wrote before it ended are through).
  void WaitQuiet(int quietMs) const;

 private:
  void Relay();
  void Forward(const uint8_t* bytes, size_t n, int fd, std::vector<uint8_t>* record);

  int master_ = -1;     // our end of the program's pseudo-terminal
  int slaveHold_ = -1;  // keeps the program's end open between its opens
  int far_ = -1;
  std::string slavePath_;
  uint32_t farSpeed_ = 0;
  mutable std::mutex mutex_;
  std::vector<uint8_t> toFar_, fromFar_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
