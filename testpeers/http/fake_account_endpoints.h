// The member account endpoints of the fake control plane: the replies the
// control plane gives to an account deletion, accepted with a status word
// or refused with a reason, and the answer of one that predates the
// endpoint.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "testpeers/http/fake_control_plane.h"

namespace tamrel::testpeers {

inline constexpr const char* fakeAccountDeletePath = "/api/tamrel/member/account/delete";

// The data of an accepted deletion: {"status": status}.
nlohmann::json AccountDeletionData(const std::string& status);

// A refusal for reason, named in the data's "denied_reason" and as the
// envelope's error.
Reply AccountDeletionRefusal(const std::string& reason);

// A 404 with a plain-text body, as a control plane without the endpoint
// answers.
Reply MissingEndpointReply();

// Scripts the deletion endpoint to accept with status ("deleted" unless
// told).
void ScriptAccountDeletion(FakeControlPlane& fake, const std::string& status = "deleted");

}  // namespace tamrel::testpeers
