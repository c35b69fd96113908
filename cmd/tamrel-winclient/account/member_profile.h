// The member's devices and orders, for the GUI's devices panel.
#pragma once

#include <string_view>

#include "base/error.h"
#include "cmd/tamrel-winclient/account/account_views.h"
#include "cmd/tamrel-winclient/control/member_session.h"

namespace tamrel::winclient {

inline constexpr std::string_view memberDevicesPath = "/api/tamrel/member/devices";

// The devices are read whatever "profile_available" says; a failure is
// classified.
base::Result<memberProfileView> fetchMemberProfile(std::string_view apiBase, const MemberSession& session);

// The view of a devices reply's data object.
memberProfileView buildMemberProfile(const nlohmann::json& data);

}  // namespace tamrel::winclient
