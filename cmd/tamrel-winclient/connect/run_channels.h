// The small channels a connect run is steered by: the run's signal channel
// (room for one interrupt or terminate signal, the one cancellation path of
// the whole run) and the session's failure channel (room for one error, the
// first failure of a session's tasks). Each has a descriptor that is readable
// while the slot is full, so a wait can poll it together with others.
#pragma once

#include <chrono>
#include <initializer_list>
#include <mutex>
#include <optional>

#include "base/error.h"

namespace tamrel::winclient {

template <typename T>
class oneSlotChannel {
 public:
  oneSlotChannel();
  ~oneSlotChannel();
  oneSlotChannel(const oneSlotChannel&) = delete;
  oneSlotChannel& operator=(const oneSlotChannel&) = delete;

  // Puts value in when the slot is empty; false (value dropped) when full.
  bool offer(T value);
  // Takes the waiting value out, without waiting.
  std::optional<T> take();
  // Readable while a value waits.
  int fd() const { return fd_; }

 private:
  std::mutex mu_;
  std::optional<T> slot_;
  int fd_;
};

using winSignalChannel = oneSlotChannel<int>;
using winFailureChannel = oneSlotChannel<base::Error>;

// Waits until one of the descriptors is readable, or the deadline (none:
// forever); the index of the first readable one, or -1 at the deadline.
int waitAnyReadable(std::initializer_list<int> fds, std::optional<std::chrono::steady_clock::time_point> deadline);

// Delivers SIGINT and SIGTERM into channel while it lives (a signal that
// finds the slot full is dropped); the earlier handling is put back at the
// end.
class winSignalRegistration {
 public:
  explicit winSignalRegistration(winSignalChannel& channel);
  ~winSignalRegistration();
  winSignalRegistration(const winSignalRegistration&) = delete;
  winSignalRegistration& operator=(const winSignalRegistration&) = delete;

 private:
  struct forwarder;
  forwarder* forwarder_;
};

}  // namespace tamrel::winclient
