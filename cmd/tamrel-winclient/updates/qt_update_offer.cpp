#include "cmd/tamrel-winclient/updates/qt_update_offer.h"

#include "base/encoding.h"
#include "base/text.h"
#include "cmd/tamrel-winclient/updates/qt_update_url.h"

namespace tamrel::winclient {

namespace {

constexpr std::size_t kSHA256Bytes = 32;
constexpr std::size_t kSignatureBytes = 64;

qtCheckedOffer invalidOffer() { return {.offer = {}, .errorCode = "invalid_offer"}; }

// Strict standard Base64: it must encode back to the very same text, which
// refuses missing padding, stray characters and non-zero trailing bits.
bool isStrictSignature(const std::string& text) {
  auto decoded = base::Base64Decode(text);
  return decoded && decoded->size() == kSignatureBytes && base::Base64Encode(*decoded) == text;
}

}  // namespace

qtCheckedOffer qtUpdateCurrentOffer(std::string_view currentBuild, const std::optional<bridge::UpdateInfo>& info) {
  if (!isQtBuildNumber(currentBuild) || !info) return invalidOffer();
  updateOffer offer = decideUpdateOffer(currentBuild, info);
  if (!info->UpdateAvailable) return {.offer = {}, .errorCode = ""};
  if (!offer.Available) return invalidOffer();
  auto url = qtUpdateArtifactURL(offer.URL, offer.LatestVersion);
  if (!url) return invalidOffer();
  auto digest = base::HexDecode(offer.SHA256);
  if (!digest || digest->size() != kSHA256Bytes) return invalidOffer();
  if (!isStrictSignature(offer.Signature)) return invalidOffer();
  offer.URL = *url;
  offer.SHA256 = base::AsciiLower(offer.SHA256);
  return {.offer = std::move(offer), .errorCode = ""};
}

}  // namespace tamrel::winclient
