// The member's points as the single-window GUI shows them: the balance with
// a short activity list, the points-mall items, redeeming an item under an
// idempotency key, and looking up a redemption. Blocking calls without
// state, over the commerce client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "cmd/tamrel-winclient/account/commerce_client.h"
#include "cmd/tamrel-winclient/control/member_session.h"

namespace tamrel::winclient {

inline constexpr std::string_view pointsStatusPath = "/api/tamrel/client/points/status";
inline constexpr std::string_view pointsSkusPath = "/api/tamrel/client/points-mall/skus";
inline constexpr std::string_view pointsRedeemIntentsPath = "/api/tamrel/client/points-mall/redeem-intents";
// Followed by the escaped redemption reference.
inline constexpr std::string_view pointsRedemptionsPath = "/api/tamrel/client/points-mall/redemptions/";

inline constexpr std::size_t pointsLedgerMax = 20;
inline constexpr std::size_t pointsSkuListMax = 24;

struct pointsLedgerEntry {
  std::string LedgerRef{};
  std::string Kind{};
  std::int64_t Delta = 0;
  std::string Status{};
  std::string CreatedAt{};
};

struct pointsStatusData {
  bool AuthRequired = false;
  // Absent when the control plane gave no number.
  std::optional<std::int64_t> Balance{};
  std::int64_t Pending = 0;
  std::optional<std::int64_t> Expiring{};
  // At most pointsLedgerMax entries.
  std::vector<pointsLedgerEntry> Ledger{};
};

// One points-mall item.
struct pointsSku {
  std::string SKURef{};
  std::string Title{};
  std::int64_t PointsPrice = 0;
  std::string SKUType{};
  std::string Duration{};
  std::int64_t DurationSeconds = 0;
  std::string StockStatus{};
  std::string FulfillmentMode{};

  // Anything but an explicit "available" (an empty stock status included)
  // is not offered.
  bool SoldOut() const { return StockStatus != "available"; }
};

enum pointsRedeemOutcome : int {
  pointsRedeemConfirmed = 0,
  pointsRedeemInsufficient = 1,
  pointsRedeemUnavailable = 2,
  pointsRedeemDenied = 3,
  pointsRedeemAuthRequired = 4,
  pointsRedeemUnknown = 5,
};

struct pointsRedeemResult {
  pointsRedeemOutcome Outcome = pointsRedeemConfirmed;
  std::string Status{};
  std::string RedeemIntentRef{};
  std::string RedemptionRef{};
  std::string FulfillmentRef{};
  std::int64_t PointsPrice = 0;
  std::optional<std::int64_t> PointsBalanceAfter{};
  std::string FulfillmentStatus{};
  std::string DeniedReason{};
  std::string GrantedTier{};
  std::int64_t GrantedSeconds = 0;
  bool Idempotent = false;
};

enum pointsRedemptionState : int {
  pointsRedemptionFulfilled = 0,
  pointsRedemptionWaiting = 1,
  pointsRedemptionNotFound = 2,
  pointsRedemptionUnknown = 3,
};

struct pointsRedemptionStatus {
  pointsRedemptionState State = pointsRedemptionFulfilled;
  std::string Status{};
  std::string FulfillmentStatus{};
  std::int64_t PointsCharged = 0;
  bool Reversible = false;
  std::string RedemptionRef{};
  std::string SKURef{};
  std::string QueueStatus{};
  std::string DeliveryAlias{};
};

struct pointsView {
  pointsViewState State = pointsViewLoading;
  pointsStatusData Status{};
  std::vector<pointsSku> SKUs{};
  // The classified failure of the fetch; empty when it succeeded.
  base::Error FetchEr{};
};

// A record together with the classified failure that came with it (empty
// on success); after a failure the record holds only what the failure
// defines.
struct pointsStatusFetch {
  pointsStatusData Status{};
  base::Error Err{};
};
struct pointsSkusFetch {
  std::vector<pointsSku> SKUs{};
  base::Error Err{};
};
struct pointsRedeemFetch {
  pointsRedeemResult Result{};
  base::Error Err{};
};
struct pointsRedemptionFetch {
  pointsRedemptionStatus Redemption{};
  base::Error Err{};
};

// Without a session, AuthRequired with the "auth_required" sign-in failure
// and nothing sent.
pointsStatusFetch fetchPointsStatus(std::string_view apiBase, const std::optional<MemberSession>& session);
// The items are public: without a session the request goes out without
// authentication.
pointsSkusFetch fetchPointsSkus(std::string_view apiBase, const std::optional<MemberSession>& session);
// quantity 0 or less is sent as 1; an empty key is replaced by a fresh one.
// A refusal the control plane sends as data is no failure but the result's
// Outcome and DeniedReason.
pointsRedeemFetch redeemPointsSku(std::string_view apiBase, const std::optional<MemberSession>& session,
                                  std::string_view skuRef, std::int64_t quantity, std::string_view idempotencyKey);
pointsRedemptionFetch fetchPointsRedemption(std::string_view apiBase, const std::optional<MemberSession>& session,
                                            std::string_view redemptionRef);

// The records of a reply's data object; rows of the ledger or the item list
// that break their limits are dropped.
pointsStatusData parsePointsStatus(const std::optional<nlohmann::json>& data);
std::vector<pointsSku> parsePointsSkus(const std::optional<nlohmann::json>& data);
pointsRedeemResult parsePointsRedeemResult(const std::optional<nlohmann::json>& data);
pointsRedemptionStatus parsePointsRedemption(const std::optional<nlohmann::json>& data);

// "redeem_" and 32 lower-case hex digits from the secure random source.
std::string newRedeemIdempotencyKey();

// text as one path segment: every byte but ASCII letters, digits and
// - . _ ~ as "%XX" (upper-case hex), so a "/" cannot leave the segment.
std::string pathEscapeRef(std::string_view text);

pointsView buildPointsView(const pointsStatusData& status, const std::vector<pointsSku>& skus,
                           const base::Error& fetchErr);

}  // namespace tamrel::winclient
