#include "cmd/tamrel-winclient/connect/attempt_dial.h"

#include <condition_variable>
#include <mutex>

#include "base/bytes.h"
#include "bridge/connect.h"
#include "cmd/tamrel-winclient/connect/lingering_tasks.h"
#include "cmd/tamrel-winclient/connect/readiness_fd.h"

namespace tamrel::winclient {

struct pendingDial::handOver {
  handOver() : readable(newReadinessFd()) {}
  ~handOver() { closeReadinessFd(readable); }
  handOver(const handOver&) = delete;
  handOver& operator=(const handOver&) = delete;

  std::mutex mu;
  std::condition_variable taken;
  std::optional<dialOutcome> offered;
  bool claimed = false;
  // The process is ending: an outcome nobody took is not kept on offer.
  bool withdrawn = false;
  const int readable;
};

namespace {

struct keyCopy {
  explicit keyCopy(std::span<const std::uint8_t> psk) : bytes(psk.begin(), psk.end()) {}
  ~keyCopy() { base::Wipe(bytes); }
  keyCopy(const keyCopy&) = delete;
  keyCopy& operator=(const keyCopy&) = delete;
  std::vector<std::uint8_t> bytes;
};

void runDial(const std::shared_ptr<pendingDial::handOver>& state, dialFunction dial, dialTiming timing) {
  auto dialled = dial();
  // The key copy goes now, not when the offer ends.
  dial = nullptr;
  dialOutcome outcome;
  if (dialled) {
    outcome.b = std::move(*dialled);
  } else {
    outcome.err = dialled.error();
  }
  std::shared_ptr<bridge::Bridge> unclaimed;
  {
    std::unique_lock lock(state->mu);
    state->offered = std::move(outcome);
    markReadable(state->readable);
    state->taken.wait_for(lock, timing.drainBudget, [&] { return state->claimed || state->withdrawn; });
    if (!state->claimed) {
      unclaimed = std::move(state->offered->b);
      state->offered.reset();
      clearReadable(state->readable);
    }
  }
  if (unclaimed) base::IgnoreError(unclaimed->Stop(), "Stop always succeeds; nobody is left to tell");
}

}  // namespace

dialFunction bridgeDial(std::string address, std::span<const std::uint8_t> psk,
                        std::vector<bridge::ConnectOption> options) {
  auto key = std::make_shared<keyCopy>(psk);
  return [address = std::move(address), key, options = std::move(options)] {
    return bridge::Connect(address, key->bytes, options);
  };
}

pendingDial pendingDial::start(dialFunction dial, dialTiming timing) {
  auto state = std::make_shared<handOver>();
  startLingeringTask([state, dial = std::move(dial), timing]() mutable { runDial(state, std::move(dial), timing); },
                     [state] {
                       std::lock_guard lock(state->mu);
                       state->withdrawn = true;
                       state->taken.notify_one();
                     });
  return pendingDial(std::move(state));
}

int pendingDial::fd() const { return state_->readable; }

std::optional<dialOutcome> pendingDial::take() {
  std::lock_guard lock(state_->mu);
  if (!state_->offered) return std::nullopt;
  state_->claimed = true;
  std::optional<dialOutcome> outcome = std::move(state_->offered);
  state_->offered.reset();
  clearReadable(state_->readable);
  state_->taken.notify_one();
  return outcome;
}

}  // namespace tamrel::winclient
