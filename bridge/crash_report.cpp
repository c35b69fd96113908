#include "bridge/crash_report.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/log.h"
#include "bridge/crash_record.h"
#include "bridge/crash_spool.h"
#include "bridge/crash_stack.h"
#include "bridge/crash_text.h"
#include "bridge/crash_upload.h"

namespace tamrel::bridge {
namespace {

// Reports may come from the terminate handler while the process is ending,
// so the configuration is never destroyed.
struct crashConfigState {
  std::shared_mutex crashCfgMu;
  CrashConfig crashCfg;
};

crashConfigState& configState() {
  static auto* s = new crashConfigState;
  return *s;
}

CrashConfig currentConfig() {
  auto& s = configState();
  std::shared_lock lock(s.crashCfgMu);
  return s.crashCfg;
}

void logSelfFailure(std::string_view what) { base::Logf("tamrel/bridge: 崩溃上报自身异常（已吞掉）：{}", what); }

std::string scrubbed(const CrashConfig& config, std::string_view text) {
  return config.scrub ? config.scrub(text) : std::string(text);
}

// The stack is taken here, where the failure was caught: the frames between
// the throw and the catch are gone by then, those of the task are not.
void reportFailure(std::string_view kind, std::string_view text) {
  try {
    const std::string stack = captureStackTrace();
    const CrashConfig config = currentConfig();
    ReportCrash(kind, scrubbed(config, text), scrubbed(config, stack));
  } catch (const std::exception& e) {
    logSelfFailure(e.what());
  } catch (...) {
    logSelfFailure("unknown exception");
  }
}

std::string currentExceptionText() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "terminate called without an active exception";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// The handler that was in place before ours (the runtime's, which names the
// exception on standard error and aborts).
std::terminate_handler previousTerminate = nullptr;

[[noreturn]] void onTerminate() {
  reportFailure("panic", currentExceptionText());
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

}  // namespace

void InstallCrashHandler(CrashConfig config) {
  {
    auto& s = configState();
    std::unique_lock lock(s.crashCfgMu);
    s.crashCfg = std::move(config);
  }
  static std::once_flag terminateInstalled;
  std::call_once(terminateInstalled, [] { previousTerminate = std::set_terminate(onTerminate); });
}

void ReportCrash(std::string_view kind, std::string_view message, std::string_view stack) {
  try {
    const CrashConfig config = currentConfig();
    crashRecord record{
        .kind = std::string(kind),
        .message = sanitizeCrashText(message, crashMessageMaxChars),
        .stack = sanitizeCrashText(stack, crashStackMaxChars),
        .platform = config.Platform,
        .appVersion = config.AppVersion,
        .clientType = config.ClientType,
        .userRef = config.UserRef,
        .clientDeviceRef = config.DeviceRef,
        .at = crashTimestamp(std::chrono::system_clock::now()),
    };
    auto line = encodeCrashRecord(record);
    if (!line) {
      base::Logf("tamrel/bridge: 崩溃记录序列化失败（已吞掉）：{}", line.error());
      return;
    }
    const std::string dir = config.SpoolDir.empty() ? defaultCrashSpoolDir() : config.SpoolDir;
    appendCrashSpool(dir, *line);
    if (!config.ReportURL.empty()) {
      startCrashUpload({.url = config.ReportURL, .spoolDir = dir, .line = std::move(*line), .record = std::move(record)});
    }
  } catch (const std::exception& e) {
    logSelfFailure(e.what());
  } catch (...) {
    logSelfFailure("unknown exception");
  }
}

void RecoverAndReport(std::string_view kind, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    reportFailure(kind, e.what());
  } catch (...) {
    reportFailure(kind, "unknown exception");
  }
}

}  // namespace tamrel::bridge
