// The frame every stand-in program runs in: the run is recorded in the host
// state, a fault planted for it answers in place of the program, and what
// the program answers is printed with its exit code.
#pragma once

#include <functional>
#include <string_view>

#include "platform/winhost/host_state.h"
#include "platform/winhost/ps_script.h"

namespace tamrel::platform::winhost {

// Under the state's lock records call, then takes a fault for
// fault_operation (a whole-run fault, no step) or else lets answer change
// the state and give the reply. The fault's sleep happens after the lock is
// let go, so a slow run does not hold up the others. Gives the exit code.
int RunStandIn(Call call, std::string_view fault_operation, const std::function<PsReply(HostState&)>& answer);

}  // namespace tamrel::platform::winhost
