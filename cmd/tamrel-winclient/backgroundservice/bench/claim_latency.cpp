// How long a front end's request waits for its claim receipt: from the
// request file taking its name until the receipt names it, with the change
// watcher waking the request loop, against the loop on its 1 s tick alone
// in the same run. Each request comes at a random moment, as a user's click
// does, so neither the tick nor the watcher's pause is met in step.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/context.h"
#include "cmd/tamrel-winclient/backgroundservice/request_files.h"
#include "cmd/tamrel-winclient/backgroundservice/request_watch.h"
#include "cmd/tamrel-winclient/backgroundservice/service_loop.h"
#include "cmd/tamrel-winclient/backgroundservice/service_records.h"
#include "platform/drive_paths.h"
#include "platform/file_security.h"
#include "platform/security_descriptor.h"

namespace tamrel::winclient {
namespace {

constexpr int kWatchedRequests = 20;
constexpr int kTickedRequests = 8;
// The longest a request may wait with the watcher.
constexpr double kGoalMs = 100;
constexpr std::chrono::milliseconds kLongestPause{1000};
constexpr std::chrono::seconds kPatience{10};

constexpr std::string_view kStateDir = "C:\\ProgramData\\Tamrel\\winclient";
constexpr uid_t kUser = 1000;
constexpr std::string_view kUserSid = "S-1-5-21-0-0-0-1000";

std::string linuxPath(std::string_view windows) { return platform::HostPathOf(windows); }

bool keepSddl(std::string_view windows, std::string_view sddl) {
  std::optional<platform::SecurityDescriptor> descriptor = platform::ParseSddl(sddl);
  const int fd = open(linuxPath(windows).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  const bool ok = descriptor && fd >= 0 && fstat(fd, &st) == 0 && platform::WriteFileSecurity(fd, st, *descriptor);
  if (fd >= 0) close(fd);
  return ok;
}

// A drive root holding the shared state directory with the descriptors an
// installer gives it; removed at the end.
class sharedStateDir {
 public:
  sharedStateDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tamrel-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    setenv(platform::kDriveRootVariable, root_.c_str(), 1);
    unsetenv("ProgramData");
    std::error_code error;
    std::filesystem::create_directories(linuxPath(kStateDir), error);
    for (const std::string& dir : {root_, root_ + "/c", root_ + "/c/ProgramData"}) chmod(dir.c_str(), 0755);
    ready_ = !error && keepSddl("C:\\ProgramData\\Tamrel", "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0xa01200a9;;;BU)") &&
             keepSddl(kStateDir, "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0xa01200ab;;;BU)");
  }
  ~sharedStateDir() {
    unsetenv(platform::kDriveRootVariable);
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  bool ready() const { return ready_; }

 private:
  std::string root_;
  bool ready_ = false;
};

// A disconnect the way the front end writes it, renamed into place whole.
bool dropDisconnect(const std::string& requestPath, const std::string& id) {
  const std::string incoming = platform::JoinHostPath(kStateDir, "incoming-request");
  const nlohmann::json request = {{"action", "disconnect"},
                                  {"created_at", serviceUTCTime(base::RealClock().WallNow())},
                                  {"request_id", id}};
  std::ofstream(linuxPath(incoming), std::ios::binary) << request.dump();
  const std::string user(kUserSid);
  return chown(linuxPath(incoming).c_str(), kUser, kUser) == 0 &&
         keepSddl(incoming, "O:" + user + "D:P(A;;FA;;;" + user + ")(A;;GA;;;SY)(A;;GA;;;BA)") &&
         std::rename(linuxPath(incoming).c_str(), linuxPath(requestPath).c_str()) == 0;
}

std::string recordID(const std::string& path) {
  std::ifstream in(linuxPath(path), std::ios::binary);
  const auto record = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  return record.is_object() && record.contains("request_id") && record["request_id"].is_string()
             ? record["request_id"].get<std::string>()
             : "";
}

bool awaitRecord(const std::string& path, const std::string& id) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (recordID(path) != id) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

struct latencies {
  double meanMs = 0;
  double maxMs = 0;
};

// Runs the loop with wake (null: on its tick alone) and times requests
// claim receipts; nothing when one was never answered.
std::optional<latencies> measure(serviceWakeChannel* wake, int requests, int& next, std::mt19937& random) {
  const std::string requestPath = platform::JoinHostPath(kStateDir, serviceRequestFileName);
  tamrelTunnelService service(std::string(kStateDir), [](const Config&, sessionSink&) {
    return base::NewError("a disconnect starts no run");
  });
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  base::Error loopErr;
  std::jthread loop([&service, &loopErr, wake, ctx = ctx] { loopErr = service.serveLoopWithRequestWake(ctx, wake); });

  std::uniform_int_distribution<long> pause(0, kLongestPause.count());
  latencies result;
  bool answered = true;
  for (int i = 0; i < requests && answered; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    const std::string id = fmt::format("123e4567-e89b-42d3-a456-{:012x}", ++next);
    const auto start = std::chrono::steady_clock::now();
    answered = dropDisconnect(requestPath, id) && awaitRecord(requestPath + std::string(serviceReceiptSuffix), id);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    result.meanMs += ms / requests;
    result.maxMs = std::max(result.maxMs, ms);
    // The next request must not find this disconnect still pending.
    answered = answered && awaitRecord(requestPath + std::string(serviceCompletionSuffix), id);
  }
  cancel();
  loop.join();
  if (!answered || loopErr) return std::nullopt;
  return result;
}

void BM_ClaimLatency(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root to write requests as another user");
    return;
  }
  sharedStateDir dir;
  if (!dir.ready()) {
    state.SkipWithError("the shared state directory could not be made");
    return;
  }
  const std::string requestPath = platform::JoinHostPath(kStateDir, serviceRequestFileName);
  std::mt19937 random(20261231);
  int next = 0;
  for (auto _ : state) {
    serviceRequestWatch watch = watchServiceRequest(requestPath);
    if (!watch.wake) {
      state.SkipWithError("the change watcher could not be set up");
      return;
    }
    std::optional<latencies> watched = measure(watch.wake.get(), kWatchedRequests, next, random);
    watch.stop();
    std::optional<latencies> ticked = measure(nullptr, kTickedRequests, next, random);
    if (!watched || !ticked) {
      state.SkipWithError("a request was never answered");
      return;
    }
    state.counters["watcher_ms"] = watched->meanMs;
    state.counters["watcher_max_ms"] = watched->maxMs;
    state.counters["tick_ms"] = ticked->meanMs;
    state.counters["tick_max_ms"] = ticked->maxMs;
    state.counters["tick_x_watcher"] = ticked->meanMs / watched->meanMs;
    state.counters["watcher_max_under_goal"] = watched->maxMs < kGoalMs ? 1 : 0;
  }
}

BENCHMARK(BM_ClaimLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamrel::winclient

BENCHMARK_MAIN();
