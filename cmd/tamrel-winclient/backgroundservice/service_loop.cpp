#include "cmd/tamrel-winclient/backgroundservice/service_loop.h"

#include <memory>
#include <optional>
#include <utility>

#include "cmd/tamrel-winclient/backgroundservice/request_files.h"
#include "cmd/tamrel-winclient/backgroundservice/restore_check.h"
#include "cmd/tamrel-winclient/backgroundservice/service_records.h"
#include "cmd/tamrel-winclient/backgroundservice/service_run.h"
#include "cmd/tamrel-winclient/clientcore/api_base.h"
#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/winnet/process_identity.h"
#include "platform/drive_paths.h"
#include "platform/fileapi.h"
#include "platform/kernel32.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tamrel::winclient {

namespace {

// A missing file is no failure: the service may start on a clean directory.
base::Error deleteIfPresent(const std::string& path) {
  std::optional<std::u16string> wide = platform::Utf8ToUtf16(path);
  if (!wide) return platform::WinError(platform::ERROR_INVALID_NAME);
  if (platform::DeleteFileW(wide->c_str())) return {};
  const platform::DWORD code = platform::GetLastError();
  if (code == platform::ERROR_FILE_NOT_FOUND || code == platform::ERROR_PATH_NOT_FOUND) return {};
  return platform::WinError(code);
}

// A receipt left by an earlier service life would answer a request this one
// never accepted; a claimed copy of an older version would never be read.
base::Error clearStaleRequestMetadata(const std::string& requestPath) {
  for (std::string_view suffix : {serviceReceiptSuffix, serviceStaleClaimSuffix}) {
    if (base::Error err = deleteIfPresent(requestPath + std::string(suffix))) {
      return base::Wrap(err, "cannot clear stale service request metadata");
    }
  }
  return {};
}

// The loop's state between rounds: touched by the loop's thread only.
class serviceLoop {
 public:
  serviceLoop(const std::string& stateDir, const serviceConnectFunction& connect, const base::Clock& clock,
              const base::Context& ctx, std::string requestPath, std::string claimedPath)
      : stateDir_(stateDir),
        connect_(connect),
        clock_(clock),
        ctx_(ctx),
        requestPath_(std::move(requestPath)),
        claimedPath_(std::move(claimedPath)) {}

  void round() {
    if (!pendingDisconnect()) claim();
    bool runEnded = false;
    if (run_) {
      if (!run_->done()) return;
      finishRun();
      runEnded = true;
    }
    servePending(runEnded);
  }

  base::Error shutdown() {
    const bool joined = run_ != nullptr;
    base::Error result = recoveryErr_;
    if (run_) {
      run_->cancel();
      result = run_->wait();
      run_.reset();
    }
    if (!result) result = confirmServiceRestored(stateDir_, joined, true);
    if (pendingDisconnect()) complete(*pending_, result);
    pending_.reset();
    return result;
  }

 private:
  bool pendingDisconnect() const { return pending_ && pending_->Action == serviceActionDisconnect; }

  void claim() {
    base::Result<serviceRequestFile> claimed = claimServiceRequest(requestPath_, claimedPath_);
    // A request that fails any check is dropped without an answer: its
    // writer sees only that no receipt came.
    if (!claimed) return;
    const serviceRequestFile& request = *claimed;
    if (checkServiceRequest(request, clock_.WallNow())) return;
    if (request.owner.empty()) return;
    if (run_ && request.owner != run_->owner()) return;
    const bool connect = request.Action == serviceActionConnect;
    if (connect && !namesProductionBase(request)) return;
    if (recoveryErr_ && connect) return;

    const serviceReceipt receipt{.RequestID = request.RequestID, .Action = request.Action,
                                 .AcceptedAt = clock_.WallNow()};
    if (base::Error err = publishServiceReceipt(requestPath_ + std::string(serviceReceiptSuffix), receipt)) {
      logf("tamrel/service: 无法发布请求领取回执: {}", err);
      return;
    }
    if (run_) run_->cancel();
    pending_ = std::move(*claimed);
  }

  // Only the operator's own control plane may be handed a session token by
  // the service, whatever base the request names.
  static bool namesProductionBase(const serviceRequestFile& request) {
    return !request.SessionTok.empty() &&
           sameAPIBase(request.APIBase, builtinValue(builtinSetting::productionAPIBase));
  }

  void finishRun() {
    recoveryErr_ = run_->wait();
    if (!recoveryErr_) recoveryErr_ = confirmServiceRestored(stateDir_, true, pendingDisconnect());
    run_.reset();
  }

  void servePending(bool runEnded) {
    if (!pending_) return;
    serviceRequestFile request = std::move(*pending_);
    pending_.reset();
    if (request.Action == serviceActionDisconnect) {
      // After a run the check just made is the answer; a failed check stays
      // the answer until the service restarts.
      if (!runEnded && !recoveryErr_) recoveryErr_ = confirmServiceRestored(stateDir_, false, true);
      complete(request, recoveryErr_);
      return;
    }
    if (recoveryErr_) return;
    run_ = std::make_unique<chainRun>(request.owner, ctx_, stateDir_, connect_, request.SessionTok);
  }

  void complete(const serviceRequestFile& request, const base::Error& recovery) {
    const serviceCompletion completion{
        .RequestID = request.RequestID,
        .Action = std::string(serviceActionDisconnect),
        .Outcome = std::string(recovery ? serviceOutcomeRecoveryFailed : serviceOutcomeRestored),
        .CompletedAt = clock_.WallNow(),
    };
    if (base::Error err = publishServiceCompletion(requestPath_ + std::string(serviceCompletionSuffix), completion)) {
      logf("tamrel/service: 无法发布网络归位回执: {}", err);
    }
  }

  const std::string& stateDir_;
  const serviceConnectFunction& connect_;
  const base::Clock& clock_;
  const base::Context& ctx_;
  const std::string requestPath_;
  const std::string claimedPath_;

  std::unique_ptr<chainRun> run_;
  std::optional<serviceRequestFile> pending_;
  base::Error recoveryErr_;
};

}  // namespace

tamrelTunnelService::tamrelTunnelService(std::string stateDir, serviceConnectFunction connect,
                                         serviceLoopTimings timings)
    : stateDir_(std::move(stateDir)), connect_(std::move(connect)), timings_(timings) {}

base::Error tamrelTunnelService::serveLoopWithRequestWake(const base::Context& ctx, serviceWakeChannel* wake) {
  const std::string requestPath = platform::JoinHostPath(stateDir_, serviceRequestFileName);
  if (base::Error err = clearStaleRequestMetadata(requestPath)) return err;
  base::Result<std::string> token = newOwnerToken();
  if (!token) return token.error();

  serviceLoop loop(stateDir_, connect_, *timings_.clock, ctx, requestPath,
                   requestPath + std::string(serviceClaimedInfix) + *token);
  const int wakeFd = wake ? wake->fd() : -1;
  auto nextTick = std::chrono::steady_clock::now() + timings_.tick;
  for (;;) {
    const int ready = waitAnyReadable({ctx.Fd(), wakeFd}, nextTick);
    // A wake that comes with the cancellation is not served: the loop stops.
    if (ctx.Done()) break;
    if (ready == 1) {
      wake->take();
    } else {
      // Like a ticker, a late round drops the ticks it missed.
      const auto now = std::chrono::steady_clock::now();
      nextTick += timings_.tick;
      if (nextTick <= now) nextTick = now + timings_.tick;
    }
    loop.round();
  }
  return loop.shutdown();
}

}  // namespace tamrel::winclient
