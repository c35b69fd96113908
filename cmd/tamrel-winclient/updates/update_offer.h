// Judging the control plane's update-check reply against the running build:
// whether an update may be offered, and if not, the one reason why.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/update_check.h"

namespace tamrel::winclient {

struct updateOffer {
  bool Available = false;  // only with Reason "newer_available"
  bool Force = false;      // the reply's, whatever the reason
  std::string LatestVersion;
  std::string URL;
  std::string SHA256;
  std::string Signature;
  std::string Notes;
  std::string Reason;
  bool operator==(const updateOffer&) const = default;
};

// The reply's fields copied, and the first reason that applies: "no_info",
// "server_up_to_date", "missing_url", "missing_signature", "latest_invalid",
// "not_newer", else "newer_available".
updateOffer decideUpdateOffer(std::string_view currentVersion, const std::optional<bridge::UpdateInfo>& info);

}  // namespace tamrel::winclient
