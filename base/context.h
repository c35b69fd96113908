// Cancellation with an optional deadline, shared by a task and whoever may stop
// it. Fd() becomes readable once the context is done, so blocking waits can
// poll it next to their own descriptor.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/error.h"

namespace tamrel::base {

// "context canceled" and "context deadline exceeded".
extern const Error ErrCanceled;
extern const Error ErrDeadlineExceeded;

class Context {
 public:
  // Never done; has no deadline and no descriptor.
  static Context Background();

  // A child that is done when cancel() is called or the parent is done.
  static std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  // A child that is also done at the deadline (the earlier of its own and the parent's).
  static std::pair<Context, std::function<void()>> WithDeadline(const Context& parent, SteadyTime deadline);
  static std::pair<Context, std::function<void()>> WithTimeout(const Context& parent,
                                                               std::chrono::nanoseconds timeout);

  bool Done() const;
  // Empty while running; ErrCanceled or ErrDeadlineExceeded once done.
  Error Err() const;
  std::optional<SteadyTime> Deadline() const;
  // A descriptor readable once done; -1 for a context that can never be done.
  int Fd() const;
  // Blocks until done or until timeout passes; gives Done().
  bool WaitFor(std::chrono::nanoseconds timeout) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static std::pair<Context, std::function<void()>> Adopt(const Context& parent, std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace tamrel::base
