/*
 * Keeps one process-wide hook behind a mutex and passes session steps to it by name. Reporting
 * copies the hook under the lock and calls the copy after releasing it. The route batch wrapper
 * reports through the same path, around the creation it wraps.
 */
#include "cmd/tamrel-winclient/connect/session_step_hook.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace tamrel::winclient {

namespace {

// A step name added to the header must be added here too, or knownSessionStep() rejects it.
constexpr std::array knownSteps{
    sessionStepStartingSaved,       sessionStepAddressCommand,  sessionStepRoutesSaved, sessionStepRouteBatchCreated,
    sessionStepExemptRoutesApplied, sessionStepDNSChangedSaved, sessionStepDNSCommand,  sessionStepRunningPublished,
};

struct hookSlot {
  std::mutex mu;
  sessionStepHook hook;
};

hookSlot& slot() {
  // Built on first use, so it is ready whatever the order of static initialisation.
  static hookSlot shared;
  return shared;
}

}  // namespace

bool knownSessionStep(std::string_view step) { return std::ranges::find(knownSteps, step) != knownSteps.end(); }

void setSessionStepHook(sessionStepHook hook) {
  hookSlot& s = slot();
  std::lock_guard lock(s.mu);
  s.hook = std::move(hook);
}

void sessionStepDone(std::string_view step) {
  sessionStepHook hook;
  {
    hookSlot& s = slot();
    std::lock_guard lock(s.mu);
    hook = s.hook;
  }
  // Outside the lock: a hook may end the process or set another hook.
  if (hook) hook(step);
}

winCreateRoutesOperation withRouteBatchSteps(winCreateRoutesOperation createRoutes) {
  if (!createRoutes) return createRoutes;
  return [createRoutes = std::move(createRoutes)](const std::vector<ownedWinRoute>& batch) -> base::Error {
    sessionStepDone(sessionStepRoutesSaved);
    // A failed batch has reported routes-saved but never reports route-batch-created.
    if (base::Error err = createRoutes(batch)) return err;
    sessionStepDone(sessionStepRouteBatchCreated);
    return {};
  };
}

}  // namespace tamrel::winclient
