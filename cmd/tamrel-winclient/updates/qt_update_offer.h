// The stricter offer checks of the front end's update helper: on top of the
// offer decision, a download location it accepts, a SHA-256 of 32 bytes and
// a signature of 64 bytes in strict Base64.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/update_check.h"
#include "cmd/tamrel-winclient/updates/update_offer.h"

namespace tamrel::winclient {

struct qtCheckedOffer {
  updateOffer offer;  // URL normalised, SHA256 in lower case
  std::string errorCode;  // "" or "invalid_offer"
};

// A reply saying no update is available gives an empty offer and no error.
qtCheckedOffer qtUpdateCurrentOffer(std::string_view currentBuild, const std::optional<bridge::UpdateInfo>& info);

}  // namespace tamrel::winclient
