// A test's handle on the moments an owned session changes the host: the
// session reports each step of its network changes, right after it, to one
// process-wide hook, so a test program can end the process exactly there and
// prove the record it left is enough to restore the host. No hook is set in
// the product; only a test program sets one, in-process.
#pragma once

#include <functional>
#include <string_view>

#include "cmd/tamrel-winclient/winnet/runtime_ops.h"

namespace tamrel::winclient {

// The steps, in the order a session with routes and DNS servers takes them.
// Those marked "each" come once per command or route batch; the route
// batches are the route plan's first, then those of the exemption routes.
inline constexpr std::string_view sessionStepStartingSaved = "starting-saved";
inline constexpr std::string_view sessionStepAddressCommand = "address-command";  // each
// Each batch, once the record naming its routes is saved and before any of
// them is made.
inline constexpr std::string_view sessionStepRoutesSaved = "routes-saved";
inline constexpr std::string_view sessionStepRouteBatchCreated = "route-batch-created";  // each
inline constexpr std::string_view sessionStepExemptRoutesApplied = "exempt-routes-applied";
inline constexpr std::string_view sessionStepDNSChangedSaved = "dns-changed-saved";   // each, before its command
inline constexpr std::string_view sessionStepDNSCommand = "dns-command";              // each
inline constexpr std::string_view sessionStepRunningPublished = "running-published";  // the first publication

// Whether step is one of the names above.
bool knownSessionStep(std::string_view step);

using sessionStepHook = std::function<void(std::string_view step)>;

// Replaces the hook (none: no hook). May be called from any thread; the
// session's own thread and the split controller's route gate report steps.
void setSessionStepHook(sessionStepHook hook);

// Hands step to the hook, when one is set.
void sessionStepDone(std::string_view step);

using winCreateRoutesOperation = decltype(winRuntimeOps::createRoutes);

// The batch creation of the route runtime, reporting routes-saved before
// each batch (the runtime has saved the record naming it by then) and
// route-batch-created after each one made. An empty slot stays empty, so the
// runtime's fallback to single routes is kept.
winCreateRoutesOperation withRouteBatchSteps(winCreateRoutesOperation createRoutes);

}  // namespace tamrel::winclient
