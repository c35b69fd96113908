// The member's subscription line in the display language, as the traffic
// view and the GUI's account panel show it.
#pragma once

#include <string>

#include "cmd/tamrel-winclient/account/account_views.h"

namespace tamrel::winclient {

// From the trimmed, lower-cased subscription state, the renewal-failure
// flag and the expiry and grace dates (inserted as the control plane sent
// them); empty for a blank state, "Unknown" for a state it does not know.
std::string subscriptionStateText(const quotaData& quota);

}  // namespace tamrel::winclient
