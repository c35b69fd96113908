// Test support: data-protection hooks that count the calls and answer the
// next ones as a test scripted them (a failure with a code, an output of a
// chosen size), installed for as long as the object lives.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "platform/crypt32/hooks.h"

namespace tamrel::platform::testsupport {

class ScriptedCrypt32Hooks final : public Crypt32Hooks {
 public:
  ScriptedCrypt32Hooks() { SetCrypt32Hooks(this); }
  ScriptedCrypt32Hooks(const ScriptedCrypt32Hooks&) = delete;
  ScriptedCrypt32Hooks& operator=(const ScriptedCrypt32Hooks&) = delete;
  ~ScriptedCrypt32Hooks() override { SetCrypt32Hooks(nullptr); }

  // The next call not yet scripted fails with code.
  void FailNext(DWORD code) { Script({.kind = Crypt32Substitute::Kind::kFail, .lastError = code}); }
  // The next call not yet scripted succeeds with bytes zero bytes; 0 gives no buffer.
  void OutputNext(DWORD bytes) { Script({.kind = Crypt32Substitute::Kind::kOutput, .outputBytes = bytes}); }

  int Calls(Crypt32Function function) const {
    std::lock_guard lock(mutex_);
    auto found = calls_.find(function);
    return found == calls_.end() ? 0 : found->second;
  }

  std::optional<Crypt32Substitute> OnCall(Crypt32Function function) override {
    std::lock_guard lock(mutex_);
    ++calls_[function];
    if (script_.empty()) return std::nullopt;
    Crypt32Substitute next = script_.front();
    script_.pop_front();
    return next;
  }

 private:
  void Script(Crypt32Substitute substitute) {
    std::lock_guard lock(mutex_);
    script_.push_back(substitute);
  }

  mutable std::mutex mutex_;
  std::map<Crypt32Function, int> calls_;
  std::deque<Crypt32Substitute> script_;
};

}  // namespace tamrel::platform::testsupport
