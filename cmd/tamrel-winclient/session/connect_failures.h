// The two classified failures that several steps of a connect raise: the
// attempt ran out of its time budget, and the privacy policy was not
// accepted.
#pragma once

#include "cmd/tamrel-winclient/clientcore/classified_error.h"

namespace tamrel::winclient {

// "connect_timeout", kind unreachable.
classifiedError failConnectTimeout();

// "policy_required", kind account.
classifiedError failPolicyRequired();

}  // namespace tamrel::winclient
