// The update-check endpoint's reply body: {"ok": boolean, "data": UpdateInfo}.
// Kept apart from the request so the decoder of this outside input can be
// exercised on its own.
#pragma once

#include <string_view>

#include "base/error.h"
#include "bridge/update_check.h"

namespace tamrel::bridge {

// The offer in body. Fails when body is not such an object or a known key
// holds a value of the wrong type, when "ok" is not true, and when "data" is
// missing or null, in that order.
base::Result<UpdateInfo> decodeUpdateEnvelope(std::string_view body);

}  // namespace tamrel::bridge
