#include "bridge/crash_upload.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "bridge/crash_spool.h"
#include "http/url.h"

namespace tamrel::bridge {
namespace {

// Upload tasks run detached and may outlive main, so what they share is
// never destroyed.
struct uploadState {
  std::mutex mu;
  std::condition_variable idle;
  int running = 0;
  CrashUploadOptions options;
};

uploadState& state() {
  static auto* s = new uploadState;
  return *s;
}

void uploadEnded() {
  auto& s = state();
  std::lock_guard lock(s.mu);
  if (--s.running == 0) s.idle.notify_all();
}

// The acknowledgement's "crash_id", or "" when the body does not hold one.
std::string ackCrashID(const std::string& body) {
  const auto ack = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!ack.is_object()) return "";
  const auto data = ack.find("data");
  if (data == ack.end() || !data->is_object()) return "";
  const auto id = data->find("crash_id");
  return id != data->end() && id->is_string() ? id->get<std::string>() : "";
}

void uploadAttempts(const crashUploadJob& job, const CrashUploadOptions& options) {
  auto body = encodeCrashUpload(job.record);
  if (!body) return;
  if (auto url = http::ParseURL(job.url); !url) {
    base::Logf("tamrel/bridge: 崩溃上报 URL 非法（放弃）：{}", url.error());
    return;
  }
  http::ClientOptions clientOptions;
  clientOptions.timeout = options.timeout;
  clientOptions.bodyCap = crashUploadReplyCap;
  clientOptions.transport = options.transport;
  const http::Client client(std::move(clientOptions));
  base::Error lastErr;
  for (int attempt = 0; attempt <= crashUploadMaxRetries; ++attempt) {
    if (attempt > 0) {
      const auto pause = options.retryBackoff * (1 << (attempt - 1));
      if (options.sleep) {
        options.sleep(pause);
      } else {
        std::this_thread::sleep_for(pause);
      }
    }
    auto response = client.Post(job.url, "application/json", *body);
    if (!response) {
      lastErr = response.error();
      continue;
    }
    if (response->status != 200) {
      lastErr = base::Errorf("服务端返回 {}", response->status);
      continue;
    }
    if (const std::string id = ackCrashID(response->body); !id.empty()) {
      base::Logf("tamrel/bridge: 崩溃上报成功（crash_id={}），清理 spool 条目", id);
    } else {
      base::Logf("tamrel/bridge: 崩溃上报成功，清理 spool 条目");
    }
    removeCrashSpoolLine(job.spoolDir, job.line);
    return;
  }
  base::Logf("tamrel/bridge: 崩溃上报失败（重试 {} 次后放弃，条目留在 spool）：{}", crashUploadMaxRetries, lastErr);
}

}  // namespace

CrashUploadOptions SetCrashUploadOptions(CrashUploadOptions options) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  return std::exchange(s.options, std::move(options));
}

void runCrashUpload(const crashUploadJob& job, const CrashUploadOptions& options) {
  try {
    uploadAttempts(job, options);
  } catch (const std::exception& e) {
    base::Logf("tamrel/bridge: 崩溃上报自身异常（已吞掉）：{}", e.what());
  } catch (...) {
    base::Logf("tamrel/bridge: 崩溃上报自身异常（已吞掉）：{}", "unknown exception");
  }
}

void startCrashUpload(crashUploadJob job) {
  auto& s = state();
  CrashUploadOptions options;
  {
    std::lock_guard lock(s.mu);
    options = s.options;
    ++s.running;
  }
  try {
    // Detached on purpose: a crash report must never hold up the process's
    // end, and the task owns copies of everything it touches.
    std::thread([job = std::move(job), options = std::move(options)] {
      runCrashUpload(job, options);
      uploadEnded();
    }).detach();
  } catch (...) {
    uploadEnded();
    throw;
  }
}

void WaitForCrashUploads() {
  auto& s = state();
  std::unique_lock lock(s.mu);
  s.idle.wait(lock, [&] { return s.running == 0; });
}

}  // namespace tamrel::bridge
