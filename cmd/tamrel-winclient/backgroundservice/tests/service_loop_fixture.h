// Test support for the service's request loop: the shared state directory
// with its installed descriptors, request files dropped whole the way the
// front end writes them (its user owns the file and shares it only with
// SYSTEM and Administrators), a connect function that stands for the connect
// flow, and the loop on its own thread with a shrunk tick.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/context.h"
#include "base/log.h"
#include "cmd/tamrel-winclient/backgroundservice/request_files.h"
#include "cmd/tamrel-winclient/backgroundservice/service_loop.h"
#include "cmd/tamrel-winclient/backgroundservice/service_records.h"
#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "cmd/tamrel-winclient/service/tests/shared_dir_fixture.h"

namespace tamrel::winclient::testing {

// A second ordinary user, as the stand-in maps uid 1001.
inline constexpr uid_t kOtherUser = 1001;
inline constexpr std::string_view kOtherUserSid = "S-1-5-21-0-0-0-1001";

// Long enough for a loaded machine, never reached when the loop works.
inline constexpr std::chrono::seconds kPatience{20};

template <typename Predicate>
bool eventually(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Stands for the connect flow: each call records its configuration, then
// runs until the service cancels it (through the sink, as the flow's
// forwarding does), may be held there, and gives the chosen ending. With
// failAtOnce set a call ends at once with that failure.
class fakeConnect {
 public:
  struct call {
    Config config;
    bool serviceOwned = false;
    bool cancelled = false;
    bool ended = false;
  };

  serviceConnectFunction function() {
    return [this](const Config& config, sessionSink& sink) { return run(config, sink); };
  }

  void failAtOnce(base::Error err) {
    std::lock_guard lock(mu_);
    failAtOnce_ = std::move(err);
  }
  void endAfterCancelWith(base::Error err) {
    std::lock_guard lock(mu_);
    afterCancel_ = std::move(err);
  }
  // Cancelled calls wait in the flow's teardown until release().
  void holdAfterCancel() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mu_);
    held_ = false;
    changed_.notify_all();
  }

  std::vector<call> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::size_t count() const { return calls().size(); }

 private:
  base::Error run(const Config& config, sessionSink& sink) {
    std::size_t index = 0;
    {
      std::lock_guard lock(mu_);
      index = calls_.size();
      calls_.push_back({.config = config, .serviceOwned = sink.serviceOwned()});
      if (failAtOnce_) {
        calls_[index].ended = true;
        return failAtOnce_;
      }
    }
    const base::Context* cancelled = sink.Cancelled();
    if (cancelled == nullptr) return base::NewError("the service's sink offers no cancellation");
    while (!cancelled->WaitFor(std::chrono::seconds(1))) {
    }
    std::unique_lock lock(mu_);
    calls_[index].cancelled = true;
    changed_.wait(lock, [this] { return !held_; });
    calls_[index].ended = true;
    return afterCancel_;
  }

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<call> calls_;
  base::Error failAtOnce_;
  base::Error afterCancel_;
  bool held_ = false;
};

// Collects the process logger's lines while it lives; the loop logs from its
// own thread.
class capturedLog {
 public:
  capturedLog()
      : previous_(base::SetLogSink([this](std::string_view line) {
          std::lock_guard lock(mu_);
          lines_.emplace_back(line);
        })) {}
  ~capturedLog() { base::SetLogSink(previous_); }
  bool has(std::string_view text) const {
    std::lock_guard lock(mu_);
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  base::LogSink previous_;
};

struct requestText {
  std::string id{};
  std::string action{};
  std::optional<std::string> apiBase{};
  std::optional<std::string> sessionToken{};
  base::WallTime createdAt{};
};

// The front end's form: compact, keys in ascending order.
inline std::string requestJSON(const requestText& request) {
  nlohmann::json document = {
      {"action", request.action},
      {"created_at", serviceUTCTime(request.createdAt)},
      {"request_id", request.id},
  };
  if (request.apiBase) document["api_base"] = *request.apiBase;
  if (request.sessionToken) document["session_token"] = *request.sessionToken;
  return document.dump();
}

class ServiceLoopTest : public SharedDirTest {
 protected:
  void SetUp() override {
    SharedDirTest::SetUp();
    TAMREL_REQUIRE_ROOT();
  }

  void TearDown() override {
    if (loop_.joinable()) base::IgnoreError(StopLoop(), "the test has already looked at what it needs");
    SharedDirTest::TearDown();
  }

  void StartLoop() {
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    cancelLoop_ = cancel;
    loop_ = std::jthread([this, ctx = ctx] { loopResult_ = service_.serveLoopWithRequestWake(ctx, nullptr); });
  }

  // Cancels the loop while any run may still be held, then lets the run end.
  base::Error StopLoop() {
    cancelLoop_();
    connect_.release();
    loop_.join();
    return loopResult_;
  }

  // A fresh request ID for each request of a test.
  std::string NextID() { return fmt::format("123e4567-e89b-42d3-a456-4266141740{:02d}", ++requests_); }

  requestText Connect(std::string token = "member-token") {
    return {.id = NextID(), .action = "connect", .apiBase = ProductionBase(), .sessionToken = token,
            .createdAt = clock_.WallNow()};
  }
  requestText Disconnect() {
    return {.id = NextID(), .action = "disconnect", .createdAt = clock_.WallNow()};
  }
  // A request the loop claims and drops; seeing it claimed proves the round
  // that took the request before it has been served to its end.
  requestText Invalid() {
    return {.id = "not-an-id", .action = "connect", .createdAt = clock_.WallNow()};
  }

  static std::string ProductionBase() { return builtinValue(builtinSetting::productionAPIBase); }

  // Places the request at its path whole: written, owned and described
  // under another name first, so the loop never claims half a file.
  void Drop(const requestText& request, uid_t uid = kUser, std::string_view sid = kUserSid) {
    ASSERT_TRUE(eventually([&] { return !RequestWaiting(); })) << "the previous request was never claimed";
    const std::string incoming = Path(kStateDir, "incoming-request");
    const std::string user(sid);
    MakeFile(incoming, requestJSON(request), "O:" + user + "D:P(A;;FA;;;" + user + ")(A;;GA;;;SY)(A;;GA;;;BA)", uid);
    ASSERT_EQ(std::rename(LinuxPath(incoming).c_str(), LinuxPath(request_).c_str()), 0);
  }

  void DropAndAwaitClaim(const requestText& request, uid_t uid = kUser, std::string_view sid = kUserSid) {
    Drop(request, uid, sid);
    ASSERT_TRUE(eventually([&] { return !RequestWaiting(); })) << "request " << request.id << " was never claimed";
  }

  // Every request claimed before has been answered or dropped for good.
  void Settle() { DropAndAwaitClaim(Invalid()); }

  bool RequestWaiting() const { return std::filesystem::exists(LinuxPath(request_)); }
  bool Exists(std::string_view suffix) const { return std::filesystem::exists(LinuxPath(request_ + std::string(suffix))); }

  // The request ID of the receipt at R + ".done"; empty without one.
  std::string ReceiptID() const {
    if (!Exists(serviceReceiptSuffix)) return "";
    auto receipt = nlohmann::json::parse(ReadText(request_ + std::string(serviceReceiptSuffix)), nullptr, false);
    return receipt.is_object() && receipt.contains("request_id") ? receipt["request_id"].get<std::string>() : "";
  }

  bool AwaitReceipt(const requestText& request) const {
    return eventually([&] { return ReceiptID() == request.id; });
  }

  std::optional<serviceCompletion> Completion() const {
    if (!Exists(serviceCompletionSuffix)) return std::nullopt;
    auto completion = readServiceCompletion(ReadText(request_ + std::string(serviceCompletionSuffix)));
    if (!completion) return std::nullopt;
    return *completion;
  }

  // The outcome of request's completion record once it is written.
  std::string AwaitOutcome(const requestText& request) const {
    std::string outcome;
    EXPECT_TRUE(eventually([&] {
      std::optional<serviceCompletion> completion = Completion();
      if (!completion || completion->RequestID != request.id) return false;
      outcome = completion->Outcome;
      return true;
    })) << "no completion record for " << request.id;
    return outcome;
  }

  bool AwaitCalls(std::size_t count) const {
    return eventually([&] { return connect_.count() >= count; });
  }

  // A claimed copy is deleted in the round that claimed it, which may still
  // be going on when a test looks.
  bool ClaimedCopiesDeleted() const {
    return eventually([&] {
      for (const auto& entry : std::filesystem::directory_iterator(LinuxPath(kStateDir))) {
        if (entry.path().filename().string().find(serviceClaimedInfix) != std::string::npos) return false;
      }
      return true;
    });
  }

  base::ManualClock clock_;
  fakeConnect connect_;
  tamrelTunnelService service_{std::string(kStateDir), connect_.function(),
                               serviceLoopTimings{.tick = std::chrono::milliseconds(5), .clock = &clock_}};
  const std::string request_ = Path(kStateDir, serviceRequestFileName);

 private:
  int requests_ = 0;
  std::function<void()> cancelLoop_;
  std::jthread loop_;
  base::Error loopResult_;
};

}  // namespace tamrel::winclient::testing
