// Ends a blocking step when its context is done, for steps that wait on
// something other than the context's descriptor (a stream read inside a TLS
// library, a condition variable): a thread of the watch waits for the
// context and runs the step's own interruption, such as moving a stream's
// deadlines to now.
#pragma once

#include <functional>
#include <thread>

#include "base/context.h"
#include "base/error.h"

namespace tamrel::transport {

class ContextWatch {
 public:
  ContextWatch() = default;
  ContextWatch(const ContextWatch&) = delete;
  ContextWatch& operator=(const ContextWatch&) = delete;
  ~ContextWatch() { Stop(); }

  // Runs onDone once, on the watch's thread, when ctx is done before Stop;
  // a context that can never be done starts nothing. Fails only when the
  // system has no descriptor or thread left for the watch.
  base::Error Start(const base::Context& ctx, std::function<void()> onDone);
  // Once it returns, onDone is not running and will not run; idempotent.
  void Stop();

 private:
  int stopFd_ = -1;
  std::jthread thread_;
};

}  // namespace tamrel::transport
