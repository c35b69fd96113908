#include "cmd/tamrel-winclient/winnet/stop_request.h"

#include <filesystem>
#include <thread>

#include "base/encoding.h"
#include "platform/drive_paths.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/winnet/owner_only_file.h"

namespace tamrel::winclient {

namespace {

constexpr std::size_t kOwnerTokenBytes = 16;
constexpr std::string_view kStopRequestContent = "disconnect\n";

class stopFileGuard {
 public:
  explicit stopFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  ~stopFileGuard() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  stopFileGuard(const stopFileGuard&) = delete;
  stopFileGuard& operator=(const stopFileGuard&) = delete;

 private:
  std::filesystem::path path_;
};

}  // namespace

base::Result<std::string> stopRequestPath(std::string_view dir, std::string_view token) {
  base::Result<base::Bytes> decoded = base::HexDecode(token);
  if (!decoded || decoded->size() != kOwnerTokenBytes)
    return base::Fail(base::NewError("unknown owner request identity"));
  return platform::JoinHostPath(dir, "stop-" + std::string(token));
}

base::Result<bool> winFileStopRequested(std::string_view dir, std::string_view token, bool serviceOwned) {
  if (serviceOwned) return false;
  base::Result<std::string> path = stopRequestPath(dir, token);
  if (!path) return base::Fail(path.error());
  std::error_code ec;
  bool exists = std::filesystem::exists(platform::HostPathOf(*path), ec);
  if (ec) return base::Fail(base::Errorf("stat {}: {}", *path, ec.message()));
  return exists;
}

base::Error requestWinStop(std::string_view dir, const WinRunState& state, const winStopTimings& timings,
                           const winOwnerJudge& judge) {
  winOwnerVerdict verdict = judge(state);
  if (verdict == winOwnerVerdict::dead) return {};
  if (verdict == winOwnerVerdict::unverifiable)
    return base::NewError("live owner identity unverified; refusing cleanup");

  base::Result<std::string> path = stopRequestPath(dir, state.OwnerToken);
  if (!path) return path.error();
  stopFileGuard removeOnEveryWayOut(platform::HostPathOf(*path));
  // Owner-only: whoever may write it could stop the run.
  if (base::Error err = writeOwnerOnlyFile(platform::HostPathOf(*path), kStopRequestContent)) return err;

  const auto deadline = std::chrono::steady_clock::now() + timings.grace;
  while (true) {
    verdict = judge(state);
    if (verdict == winOwnerVerdict::dead) return {};
    base::Result<std::optional<WinRunState>> current = LoadWinRunState(dir);
    if (!current) return current.error();
    // The owner finished: its record is gone or a new run's replaced it.
    if (!*current || (*current)->OwnerToken != state.OwnerToken) return {};
    if (verdict == winOwnerVerdict::unverifiable)
      return base::NewError("process identity changed; refusing further actions");
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(timings.poll, deadline - now));
  }
  return base::NewError("disconnect timed out; owner retained for network recovery");
}

}  // namespace tamrel::winclient
