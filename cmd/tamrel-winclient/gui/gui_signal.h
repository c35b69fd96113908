// A one-shot signal that is given by closing it, as a closed channel is seen
// by every receiver at once: the GUI's "cancel the run" and "the run has
// ended" signals. Copies share one state, so the task that closes it and the
// GUI thread that waits for it hold the same signal.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include "base/context.h"

namespace tamrel::winclient {

class guiSignal {
 public:
  guiSignal() {
    auto [context, close] = base::Context::WithCancel(base::Context::Background());
    context_ = std::move(context);
    close_ = std::move(close);
  }

  // Closing twice is the same as closing once.
  void close() const { close_(); }
  bool closed() const { return context_.Done(); }
  // Blocks until the signal is closed.
  void waitClosed() const {
    while (!context_.WaitFor(std::chrono::hours(1))) {
    }
  }
  // Done once closed: for waits that poll its descriptor with others.
  const base::Context& context() const { return context_; }

 private:
  base::Context context_ = base::Context::Background();
  std::function<void()> close_;
};

}  // namespace tamrel::winclient
