#include "cmd/tamrel-winclient/account/points.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/random.h"
#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"

namespace tamrel::winclient {

namespace {

constexpr std::string_view kAuthRequired = "auth_required";

base::Error configError(std::string_view detail, std::string_view en, std::string_view zh) {
  return classifiedError{.Kind = guiFailTunPermission,
                         .Code = "config_error",
                         .Detail = std::string(detail),
                         .En = std::string(en),
                         .Zh = std::string(zh)}
      .AsError();
}

base::Error signInRequired() { return failMemberAuth(kAuthRequired).AsError(); }

bool isAccountError(const base::Error& err) {
  const classifiedError* classified = FindClassified(err);
  return classified != nullptr && classified->Kind == guiFailAuth;
}

bool isEscapeFree(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

pointsStatusFetch fetchPointsStatus(std::string_view apiBase, const std::optional<MemberSession>& session) {
  if (!session) return {.Status = {.AuthRequired = true}, .Err = signInRequired()};
  auto client = newCommerceClient(apiBase, session->Token);
  if (!client) return {.Err = client.error()};
  auto data = client->getJSON(pointsStatusPath);
  if (!data) return {.Err = data.error()};
  return {.Status = parsePointsStatus(*data)};
}

pointsSkusFetch fetchPointsSkus(std::string_view apiBase, const std::optional<MemberSession>& session) {
  auto client = newCommerceClient(apiBase, tokenOrEmpty(session));
  if (!client) return {.Err = client.error()};
  auto data = client->getJSON(pointsSkusPath);
  if (!data) return {.Err = data.error()};
  return {.SKUs = parsePointsSkus(*data)};
}

pointsRedeemFetch redeemPointsSku(std::string_view apiBase, const std::optional<MemberSession>& session,
                                  std::string_view skuRef, std::int64_t quantity, std::string_view idempotencyKey) {
  if (!session) {
    return {.Result = {.Outcome = pointsRedeemAuthRequired, .Status = std::string(kAuthRequired)},
            .Err = signInRequired()};
  }
  std::string ref(base::TrimSpace(skuRef));
  if (ref.empty()) {
    return {.Result = {.Outcome = pointsRedeemDenied, .Status = "denied", .DeniedReason = "sku_ref_required"},
            .Err = configError("sku_ref 为空", "Select an item to redeem.", "請選擇要兌換的項目。")};
  }
  std::string key(base::TrimSpace(idempotencyKey));
  if (key.empty()) key = newRedeemIdempotencyKey();

  auto client = newCommerceClient(apiBase, session->Token);
  if (!client) return {.Err = client.error()};
  nlohmann::json body{{"idempotency_key", key}, {"quantity", quantity > 0 ? quantity : 1}, {"sku_ref", ref}};
  auto data = client->postJSON(pointsRedeemIntentsPath, body);
  if (!data) return {.Err = data.error()};
  return {.Result = parsePointsRedeemResult(*data)};
}

pointsRedemptionFetch fetchPointsRedemption(std::string_view apiBase, const std::optional<MemberSession>& session,
                                            std::string_view redemptionRef) {
  const pointsRedemptionStatus notFound{.State = pointsRedemptionNotFound, .Status = "not_found"};
  if (!session) return {.Redemption = notFound, .Err = signInRequired()};
  std::string_view ref = base::TrimSpace(redemptionRef);
  if (ref.empty()) {
    return {.Redemption = notFound,
            .Err = configError("查单 ref 为空", "Enter a redemption reference.", "請輸入兌換單號。")};
  }
  auto client = newCommerceClient(apiBase, session->Token);
  if (!client) return {.Err = client.error()};
  auto data = client->getJSON(std::string(pointsRedemptionsPath) + pathEscapeRef(ref));
  if (!data) return {.Err = data.error()};
  return {.Redemption = parsePointsRedemption(*data)};
}

std::string newRedeemIdempotencyKey() {
  std::array<std::uint8_t, 16> bytes{};
  if (base::RandomBytes(bytes)) {
    return "redeem_t_" + std::to_string(base::UnixNanos(base::RealClock().WallNow()));
  }
  std::string key = "redeem_";
  for (std::uint8_t byte : bytes) key += fmt::format("{:02x}", byte);
  return key;
}

std::string pathEscapeRef(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (isEscapeFree(byte)) {
      escaped += c;
    } else {
      escaped += fmt::format("%{:02X}", byte);
    }
  }
  return escaped;
}

pointsView buildPointsView(const pointsStatusData& status, const std::vector<pointsSku>& skus,
                           const base::Error& fetchErr) {
  pointsView view{.Status = status, .SKUs = skus, .FetchEr = fetchErr};
  if (fetchErr) {
    view.State = isAccountError(fetchErr) ? pointsViewNeedSignIn : pointsViewUnavailable;
  } else if (status.AuthRequired) {
    view.State = pointsViewNeedSignIn;
  } else if (!skus.empty()) {
    view.State = pointsViewLoaded;
  } else {
    view.State = pointsViewEmpty;
  }
  return view;
}

}  // namespace tamrel::winclient
