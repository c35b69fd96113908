// When the one-shot connect material is not offered by a control plane, the
// connect path falls back to the older lease request and its resolve call.
#pragma once

#include "base/error.h"

namespace tamrel::winclient {

// Whether err is a lease denial whose reason says the endpoint is not there
// ("http_404", "not_found", "no_route", "unknown_route").
bool isEndpointUnavailable(const base::Error& err);

}  // namespace tamrel::winclient
