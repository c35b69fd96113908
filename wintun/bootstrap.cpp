#include "wintun/bootstrap.h"

#include <fmt/format.h>

namespace tamrel::wintun {

std::string String(Stage stage) {
  switch (stage) {
    case StageIdle: return "idle";
    case StageDriverLoaded: return "driver-loaded";
    case StageAdapterReady: return "adapter-ready";
    case StageSessionReady: return "session-ready";
    case StageConfigured: return "configured";
    case StageRunning: return "running";
    case StageStopped: return "stopped";
    case StageFailed: return "failed";
  }
  return fmt::format("stage-{}", static_cast<unsigned>(stage));
}

Stage Machine::Stage() const {
  std::lock_guard lock(mu_);
  return stage_;
}

base::Error Machine::Err() const {
  std::lock_guard lock(mu_);
  return err_;
}

std::string Machine::Name() const {
  std::lock_guard lock(mu_);
  return name_;
}

base::Error Machine::transition(wintun::Stage from, wintun::Stage to) {
  std::lock_guard lock(mu_);
  return transitionLocked(from, to);
}

base::Error Machine::transitionLocked(wintun::Stage from, wintun::Stage to) {
  if (stage_ != from) {
    return base::Errorf("tamrel/wintun: 引导状态机走错：当前={}，期望从 {} → {}", String(stage_), String(from),
                        String(to));
  }
  stage_ = to;
  return {};
}

base::Error Machine::AdapterReady(std::string_view adapter_name) {
  if (adapter_name.empty()) return base::NewError("tamrel/wintun: AdapterReady 需要非空適配器名");
  std::lock_guard lock(mu_);
  if (base::Error err = transitionLocked(StageDriverLoaded, StageAdapterReady)) return err;
  name_ = std::string(adapter_name);
  return {};
}

void Machine::Fail(base::Error err) {
  std::lock_guard lock(mu_);
  if (stage_ == StageStopped || stage_ == StageFailed) return;
  stage_ = StageFailed;
  err_ = std::move(err);
}

}  // namespace tamrel::wintun
