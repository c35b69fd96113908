// The makers of the common classified errors: a rejected address, a missing
// or broken Wintun driver, a refused connection lease, a failed member
// sign-in and an internal failure. Raw input stays in Detail; user texts
// carry only what may be shown.
#pragma once

#include <string>
#include <string_view>

#include "cmd/tamrel-winclient/clientcore/classified_error.h"

namespace tamrel::winclient {

struct userTexts {
  std::string En;
  std::string Zh;
};

// A node address refused with issue (an AddressIssue word); raw is what was
// entered and goes into Detail only.
classifiedError failAddress(std::string_view issue, std::string_view raw);

// A Wintun driver failure, told apart by the driver error phrases in detail.
classifiedError failDriverMissing(std::string_view detail);

// The control plane refused a connection lease for reason.
classifiedError failLeaseDenied(std::string_view reason);

// The user texts for a member sign-in failure reason word.
userTexts memberAuthReasonText(std::string_view reason);

// A member sign-in or account operation refused for reason.
classifiedError failMemberAuth(std::string_view reason);

// An operation that needs administrator rights ran without them; detail
// names the operation.
classifiedError failAdminRequired(std::string_view detail);

// Any other failure; the user texts show detail scrubbed.
classifiedError failInternal(std::string_view detail);

}  // namespace tamrel::winclient
