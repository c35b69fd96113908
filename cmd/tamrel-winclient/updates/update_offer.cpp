/*
 * Turns an update-check reply into an offer by copying its fields and then running a chain of
 * checks, the first of which to fail names the reason. Available becomes true only at the end of
 * that chain.
 */
#include "cmd/tamrel-winclient/updates/update_offer.h"

#include "base/text.h"
#include "cmd/tamrel-winclient/updates/version.h"

namespace tamrel::winclient {

updateOffer decideUpdateOffer(std::string_view currentVersion, const std::optional<bridge::UpdateInfo>& info) {
  updateOffer offer;
  if (!info) {
    offer.Reason = "no_info";
    return offer;
  }
  // Copied before any check, so a refused offer still shows what the server sent.
  offer.Force = info->Force;
  offer.LatestVersion = info->LatestVersion;
  offer.URL = info->URL;
  offer.SHA256 = info->Sha256;
  offer.Signature = info->Signature;
  offer.Notes = info->Notes;
  // Plausibility comes before comparison because the comparison reads unreadable text as 0:
  // "v2026121300725" would otherwise be reported as "not_newer".
  if (!info->UpdateAvailable) {
    offer.Reason = "server_up_to_date";
  } else if (base::TrimSpace(info->URL).empty()) {
    offer.Reason = "missing_url";
  } else if (base::TrimSpace(info->Signature).empty()) {
    offer.Reason = "missing_signature";
  } else if (!isPlausibleTamrelVersion(info->LatestVersion)) {
    offer.Reason = "latest_invalid";
  } else if (compareTamrelVersions(info->LatestVersion, currentVersion) <= 0) {
    offer.Reason = "not_newer";
  } else {
    offer.Reason = "newer_available";
    offer.Available = true;
  }
  return offer;
}

}  // namespace tamrel::winclient
