/*
 * Builds account deletion replies on EnvelopeReply and scripts an accepted one at the deletion
 * path.
 */
#include "testpeers/http/fake_account_endpoints.h"

namespace tamrel::testpeers {

using nlohmann::json;

json AccountDeletionData(const std::string& status) { return {{"status", status}}; }

Reply AccountDeletionRefusal(const std::string& reason) {
  // Refused in the envelope only: the HTTP status stays at Reply's default.
  return EnvelopeReply(false, {{"denied_reason", reason}}, reason);
}

Reply MissingEndpointReply() { return Reply{.status = 404, .body = "404 page not found"}; }

void ScriptAccountDeletion(FakeControlPlane& fake, const std::string& status) {
  fake.Script(fakeAccountDeletePath, EnvelopeReply(true, AccountDeletionData(status)));
}

}  // namespace tamrel::testpeers
