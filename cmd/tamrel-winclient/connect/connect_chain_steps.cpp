#include "cmd/tamrel-winclient/connect/connect_chain_steps.h"

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "cmd/tamrel-winclient/account/privacy_prompt.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/connect/console_sink.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/control/saved_session.h"
#include "cmd/tamrel-winclient/session/attempt_retry.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "cmd/tamrel-winclient/session/connect_failures.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/session/usage_settlement.h"
#include "cmd/tamrel-winclient/winnet/owner_liveness.h"
#include "cmd/tamrel-winclient/winnet/recovery.h"
#include "cmd/tamrel-winclient/winnet/state_dir_lock.h"

namespace tamrel::winclient {

namespace {

classifiedError failNetworkChangedRetryExhausted() {
  return classifiedError{
      .Kind = guiFailUnreachable,
      .Code = "network_changed_retry_exhausted",
      .Detail = "物理网络多次变更或身份探针持续失败，重建尝试已用尽（network changed or identity probe failed, retries "
                "exhausted）",
      .En = "The network kept changing or could not be verified during connection. Try again when the network is "
            "stable.",
      .Zh = "連線期間網路持續變更或無法確認網路身份。請待網路穩定後重試。",
  };
}

// A starter that may end the run (the service, the GUI) does so through the
// run's one cancellation path: an interrupt in the signal channel.
class cancelForwarding {
 public:
  cancelForwarding(const base::Context* cancelled, winSignalChannel& signals) {
    if (cancelled == nullptr) return;
    task_ = std::jthread([this, context = *cancelled, &signals] {
      if (waitAnyReadable({context.Fd(), done_.fd()}, std::nullopt) == 0) signals.offer(SIGINT);
    });
  }
  ~cancelForwarding() { done_.offer(1); }
  cancelForwarding(const cancelForwarding&) = delete;
  cancelForwarding& operator=(const cancelForwarding&) = delete;

 private:
  oneSlotChannel<int> done_;
  std::jthread task_;  // after done_: joined before done_ goes
};


// A record left by an earlier run that did not finish its teardown: its
// network changes are undone first, unless its owner may still be running.
base::Error recoverStaleRecord(const std::string& dir, const Config& config) {
  auto record = LoadWinRunState(dir);
  if (!record) return record.error();
  if (!*record) return {};
  const WinRunState& stale = **record;
  const auto ownerAlive = [](const WinRunState& state) { return judgeWinOwner(state) != winOwnerVerdict::dead; };
  if (ownerAlive(stale)) return base::NewError("live owner prevents startup recovery");
  settleResidualState(dir, stale, config.APIBase, config.SessionToken, ownerAlive);
  return base::Wrap(recoverWinState(dir, stale), "startup recovery failed (class=recovery)");
}

// Whether to pause and try again after attempt n ended with err; otherwise
// the run's result.
std::optional<base::Error> chainOutcome(const base::Error& err, int attempt) {
  if (base::Is(err, errWinRecoveryIncomplete)) return err;
  if (base::Is(err, errConnectCancelled)) return base::Error();
  if (!canRetryWinAttempt(err)) return err;
  if (attempt < networkChangedMaxAttempts) return std::nullopt;
  if (base::Is(err, errWinEndpointPinChanged)) {
    return base::Wrap(errWinEndpointPinChanged, "outer endpoint route recovery retry budget exhausted");
  }
  return failNetworkChangedRetryExhausted().AsError();
}

base::Error runAttempts(const Config& config, sessionSink& sink, const chainAttemptFunction& attempt,
                        const chainTimings& timings, winSignalChannel& signals, winDataPlaneDiagnostic& diagnostic) {
  for (int n = 1;; ++n) {
    if (signals.take()) return {};
    diagnostic.begin(n);
    const attemptBudget budget = newAttemptBudget(connectAttemptBudget, *timings.clock);
    base::Error err = attempt(config, sink, signals, budget, diagnostic);
    diagnostic.end(err);
    if (std::optional<base::Error> outcome = chainOutcome(err, n)) return *outcome;
    const auto pauseEnd = std::chrono::steady_clock::now() + timings.retryPause;
    if (waitAnyReadable({signals.fd()}, pauseEnd) == 0) return {};
  }
}

}  // namespace

base::Error runChainWith(const Config& config, sessionSink& sink, const chainAttemptFunction& attempt,
                         const chainTimings& timings) {
  // Destroyed in reverse: the lock goes first, then the forwarding task,
  // then the signal registration.
  winSignalChannel signals;
  winSignalRegistration registration(signals);
  cancelForwarding forwarding(sink.Cancelled(), signals);
  const std::string dir = winStateDir();
  auto unlock = lockWinStateDir(dir);
  if (!unlock) return unlock.error();
  heldStateDirLock release(std::move(*unlock));
  winDataPlaneDiagnostic diagnostic = openWinDataPlaneDiagnostic(dir, *timings.clock);
  if (base::Error err = recoverStaleRecord(dir, config)) return err;
  return runAttempts(config, sink, attempt, timings, signals, diagnostic);
}

// Only the console has someone to answer the privacy question; every other
// sink's run relies on the check each attempt makes of the record.
base::Error runConnectFlowWith(const Config& config, sessionSink& sink, const preparedChainFunction& chain) {
  const std::string dir = winStateDir();
  auto prepared = prepareConnectConfig(config, dir, savedSessionFrom);
  if (!prepared) return prepared.error();
  if (auto* console = dynamic_cast<consoleSink*>(&sink); console != nullptr && !sink.printsJSON()) {
    auto accepted = promptPrivacyAcceptance(dir, console->input(), console->output());
    if (!accepted) return accepted.error();
    if (!*accepted) return failPolicyRequired().AsError();
  }
  return chain(*prepared, sink);
}

}  // namespace tamrel::winclient
