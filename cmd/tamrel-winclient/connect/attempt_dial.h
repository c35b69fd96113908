// The attempt's background dial: the tunnel is dialled on a task of its own
// so the attempt can stop waiting for it on a signal or at its deadline. The
// outcome is handed over, never dropped: whoever takes it owns its bridge,
// and a bridge nobody takes is stopped by the task itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "bridge/connect_options.h"
#include "bridge/session.h"

namespace tamrel::winclient {

// How long an outcome nobody took is kept on offer before its bridge is
// stopped.
inline constexpr std::chrono::seconds dialDrainBudget{120};

struct dialTiming {
  std::chrono::nanoseconds drainBudget = dialDrainBudget;
};

struct dialOutcome {
  std::shared_ptr<bridge::Bridge> b;
  base::Error err;
};

using dialFunction = std::function<base::Result<std::shared_ptr<bridge::Bridge>>()>;

// bridge::Connect with its own copy of the key, wiped when the function goes.
dialFunction bridgeDial(std::string address, std::span<const std::uint8_t> psk,
                        std::vector<bridge::ConnectOption> options);

class pendingDial {
 public:
  // Runs dial on a lingering task that owns everything it touches, so it
  // may outlive this handle; finishLingeringTasks() withdraws its offer.
  static pendingDial start(dialFunction dial, dialTiming timing = {});

  // Readable while an outcome is on offer.
  int fd() const;
  // The outcome on offer, taken over; none while the dial runs or once the
  // offer was withdrawn.
  std::optional<dialOutcome> take();

  // The state the task and the handle share; whichever goes last frees it.
  struct handOver;

 private:
  explicit pendingDial(std::shared_ptr<handOver> state) : state_(std::move(state)) {}
  std::shared_ptr<handOver> state_;
};

}  // namespace tamrel::winclient
