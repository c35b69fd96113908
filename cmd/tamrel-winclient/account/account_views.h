// The records the member views are built from: the member's quota and
// subscription, the local run's counters, the public catalog's plans and
// items, and the member's devices and orders. Written as JSON with their
// empty fields left out, except those every reader expects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamrel::winclient {

struct trafficUsage {
  std::int64_t UsedBytes = 0;
  std::int64_t QuotaBytes = 0;
  std::string PeriodResetAt{};
  std::string OverQuota{};
};

struct dedicatedAccess {
  std::string IPType{};
  std::int64_t BandwidthMbps = 0;
  std::string IP{};
};

struct quotaData {
  std::string EffectiveTier{};
  std::string MembershipTier{};
  std::string SubscriptionState{};
  bool SubscriptionExempt = false;
  std::int64_t DailyQuotaSeconds = 0;
  std::int64_t TodayUsedSeconds = 0;
  std::string ExpiresAt{};
  std::string GraceUntil{};
  bool RenewalPaymentFailed = false;
  std::string NextClaimAvailableAt{};
  std::optional<trafficUsage> Traffic{};
  std::optional<dedicatedAccess> Dedicated{};
};

// The local run as the run-state file records it; times in RFC 3339 to the
// second.
struct trafficLocal {
  bool Running = false;
  std::string State{};
  std::uint64_t SessionID = 0;
  std::uint64_t BytesIn = 0;
  std::uint64_t BytesOut = 0;
  std::string StartedAt{};
  std::string UpdatedAt{};
};

struct planView {
  std::string PlanID{};
  std::string Tier{};
  std::string DisplayName{};
  std::int64_t DailyFreeSeconds = 0;
  bool SubscriptionOK = false;
  bool Country = false;
  bool FixedIP = false;
  bool PublicVisible = false;
};

struct skuView {
  std::string SKURef{};
  std::string TargetTier{};
  std::string Title{};
  double Price = 0;
  std::string Currency{};
  std::int64_t DurationMonths = 0;
  bool PriceAvailable = false;
};

struct memberDeviceRow {
  std::string RecordKind{};
  std::string Platform{};
  std::string Status{};
  std::string FirstSeenAt{};
  std::string LastConnectAt{};
};

struct memberOrderRow {
  std::string OrderRef{};
  std::string PaymentStatus{};
  std::string DeliveryStatus{};
  std::string MembershipTier{};
};

// Shown by the GUI only; never written as JSON.
struct memberProfileView {
  bool ProfileOK = false;
  std::vector<memberDeviceRow> Devices{};
  std::int64_t ActiveDevices = 0;
  std::int64_t MaxDevices = 0;
  std::vector<memberOrderRow> Orders{};
};

void to_json(nlohmann::json& out, const trafficUsage& usage);
void to_json(nlohmann::json& out, const dedicatedAccess& access);
void to_json(nlohmann::json& out, const quotaData& quota);
void to_json(nlohmann::json& out, const trafficLocal& local);
void to_json(nlohmann::json& out, const planView& plan);
void to_json(nlohmann::json& out, const skuView& sku);
void to_json(nlohmann::json& out, const memberDeviceRow& device);
void to_json(nlohmann::json& out, const memberOrderRow& order);

// The plans and purchasable items of a catalog reply's data, in its order.
std::pair<std::vector<planView>, std::vector<skuView>> buildCatalogViews(const nlohmann::json& catalog);

// "-" for a text that is blank once trimmed; any other text unchanged.
std::string valueOrDash(std::string_view text);

}  // namespace tamrel::winclient
