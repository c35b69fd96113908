/*
 * Implements Context as a shared State that holds a timer descriptor, an optional deadline and the
 * first reason it ended. New states pass through Adopt, which registers them with the parent, and
 * a child of a parent with a deadline is built by WithDeadline. Cancelling runs State::Finish,
 * which records the reason, fires the descriptor and hands the reason to the children. An expired
 * deadline needs no such call: the kernel timer fires, and DoneLocked records the error when
 * someone next asks.
 */
#include "base/context.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace tamrel::base {

const Error ErrCanceled = NewError("context canceled");
const Error ErrDeadlineExceeded = NewError("context deadline exceeded");

// The descriptor is a timerfd on the monotonic clock (the steady clock's): it
// is armed at the deadline, and cancelling re-arms it to a time already past,
// so it turns readable in both cases and stays readable, as it is never read.
struct Context::State {
  mutable std::mutex mu;
  int fd = -1;
  // Set before the state is shared and not changed afterwards, as is fd, so Deadline() and Fd()
  // read them without mu.
  std::optional<SteadyTime> deadline;
  mutable Error err;
  std::vector<std::weak_ptr<State>> children;

  ~State() {
    if (fd >= 0) ::close(fd);
  }

  void Arm(SteadyTime when) const {
    itimerspec spec{};
    auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // An all-zero it_value would disarm the timer instead of firing it, so the earliest time used
    // is 1 ns.
    if (since_epoch < 1) since_epoch = 1;
    spec.it_value.tv_sec = since_epoch / 1000000000;
    spec.it_value.tv_nsec = since_epoch % 1000000000;
    ::timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr);
  }

  // Caller holds mu.
  bool DoneLocked() const {
    if (err) return true;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) err = ErrDeadlineExceeded;
    return static_cast<bool>(err);
  }

  void Finish(const Error& reason) {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      // Keeps the first reason. After an expiry the children need no call, as their own deadlines
      // are no later than this one.
      if (DoneLocked()) return;
      err = reason;
      Arm(SteadyTime(std::chrono::nanoseconds(1)));
      kids.swap(children);
    }
    // Runs with mu released, so the locks of a parent and its child are not held together.
    for (auto& weak : kids) {
      if (auto child = weak.lock()) child->Finish(reason);
    }
  }
};

Context Context::Background() { return Context(nullptr); }

// Links a new child to its parent (finishing it at once when the parent is
// done already) and gives the child with its cancel function.
std::pair<Context, std::function<void()>> Context::Adopt(const Context& parent, std::shared_ptr<State> state) {
  Error parent_err;
  if (parent.state_) {
    std::lock_guard lock(parent.state_->mu);
    if (parent.state_->DoneLocked()) {
      parent_err = parent.state_->err;
    } else {
      // Added under the parent's lock: a concurrent Finish either finds the child in the list or
      // has already been seen by the check above.
      parent.state_->children.push_back(state);
    }
  }
  if (parent_err) state->Finish(parent_err);
  // The cancel function does not keep the state alive; once the state is gone, calling it does
  // nothing.
  std::weak_ptr<State> weak = state;
  return {Context(std::move(state)), [weak] {
            if (auto s = weak.lock()) s->Finish(ErrCanceled);
          }};
}

std::pair<Context, std::function<void()>> Context::WithCancel(const Context& parent) {
  auto parent_deadline = parent.Deadline();
  // The child takes over the parent's deadline with a timer of its own, which Finish relies on.
  if (parent_deadline) return WithDeadline(parent, *parent_deadline);
  auto state = std::make_shared<State>();
  state->fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  return Adopt(parent, std::move(state));
}

std::pair<Context, std::function<void()>> Context::WithDeadline(const Context& parent, SteadyTime deadline) {
  auto parent_deadline = parent.Deadline();
  if (parent_deadline && *parent_deadline < deadline) deadline = *parent_deadline;
  auto state = std::make_shared<State>();
  state->fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  state->deadline = deadline;
  state->Arm(deadline);
  return Adopt(parent, std::move(state));
}

std::pair<Context, std::function<void()>> Context::WithTimeout(const Context& parent,
                                                               std::chrono::nanoseconds timeout) {
  return WithDeadline(parent, std::chrono::steady_clock::now() + timeout);
}

bool Context::Done() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->DoneLocked();
}

Error Context::Err() const {
  if (!state_) return Error();
  std::lock_guard lock(state_->mu);
  state_->DoneLocked();
  return state_->err;
}

std::optional<SteadyTime> Context::Deadline() const {
  if (!state_) return std::nullopt;
  return state_->deadline;
}

int Context::Fd() const { return state_ ? state_->fd : -1; }

bool Context::WaitFor(std::chrono::nanoseconds timeout) const {
  if (Done()) return true;
  // Rounds up, so that a 300 µs wait becomes 1 ms and not a poll that returns at once.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  if (state_) {
    pollfd pfd{state_->fd, POLLIN, 0};
    ::poll(&pfd, 1, static_cast<int>(ms));
  } else {
    ::poll(nullptr, 0, static_cast<int>(ms));
  }
  return Done();
}

}  // namespace tamrel::base
