#pragma once
// The command line's second try on a failed exchange with the flash agent.
// The link below tries every exchange once; while a LineResend lives it
// takes the exchanges over: a request frame the agent refused (NAK, so not
// served) is sent again, and after a lost reply a request is sent again
// only when serving it twice does no harm. A failure after the last try is
// the exchange's failure as before, with the link's fault of that try.
#include <array>
#include <cstdint>

#include "protocol/protocol.h"

class LineResend {
 public:
  // Tries per exchange at most: the first and its resends.
  static const uint32_t TRIES = 4;

  LineResend();   // takes the exchanges over
  ~LineResend();  // gives them back to the single try
  LineResend(const LineResend&) = delete;
  LineResend& operator=(const LineResend&) = delete;

  // Requests sent again since construction.
  uint32_t Resent() const { return resent_; }

  // What may be sent again after a failure of a request with this tag.
  enum Repeat {
    NEVER,       // the loader's commands (it halts on a refused frame), the end of the connection
    IF_REFUSED,  // served only once: an erase, the identify, the compressed stream
    ALWAYS,      // a reply lost: serving it twice gives the same result
  };
  static Repeat RepeatOf(uint8_t requestTag);

 private:
  static uint32_t Exchange(void* self, uint8_t replyTag);
  uint32_t Exchange(uint8_t replyTag);

  std::array<uint8_t, PACKET_BUFFER_SIZE> request_{};
  uint32_t resent_ = 0;
};
