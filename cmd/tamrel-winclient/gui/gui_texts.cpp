#include "cmd/tamrel-winclient/gui/gui_texts.h"

#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/language.h"
#include "cmd/tamrel-winclient/gui/gui_format.h"

namespace tamrel::winclient {

namespace {

bool blank(std::string_view text) { return base::TrimSpace(text).empty(); }

std::string trimmed(std::string_view text) { return std::string(base::TrimSpace(text)); }

std::string lowerTrimmed(std::string_view text) { return base::AsciiLower(base::TrimSpace(text)); }

// The non-blank pieces, trimmed, joined by " · ".
std::string joinedByDots(std::initializer_list<std::string_view> pieces) {
  std::string joined;
  for (std::string_view piece : pieces) {
    if (blank(piece)) continue;
    if (!joined.empty()) joined += " · ";
    joined += base::TrimSpace(piece);
  }
  return joined;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string byteCount(std::int64_t bytes) { return formatBytesGiB(bytes < 0 ? 0 : static_cast<std::uint64_t>(bytes)); }

}  // namespace

std::string accountView::pillLabel() const {
  if (!SignedIn) return displayText("Sign in", "登入");
  if (!blank(Email)) return Email;
  return displayText("Signed in", "已登入");
}

std::vector<std::string> accountView::summaryLines() const {
  if (!SignedIn) return {displayText("Sign in for quota", "登入以查看配額")};
  std::vector<std::string> lines{displayText("Signed in: ", "已登入：") + Email};
  if (FetchErr) {
    lines.push_back(displayText("Quota unavailable (network or sign-in), retry later.",
                                "配額暫不可用（網路或登入狀態），請稍後重試。"));
    return lines;
  }
  if (!QuotaOK) return lines;
  if (!blank(TierLine)) lines.push_back(trimmed(TierLine));
  lines.push_back(accountQuotaLine(QuotaUsed, QuotaDaily));
  if (!blank(SubState)) lines.push_back(displayText("Subscription: ", "訂閱：") + SubState);
  for (const std::string* line : {&TrafficLine, &OverQuotaLine, &DedicatedLine, &DedicatedBWLine}) {
    if (!blank(*line)) lines.push_back(trimmed(*line));
  }
  return lines;
}

accountView buildAccountView(const std::optional<MemberSession>& session, const quotaData& quota, bool quotaLoaded,
                             const std::optional<classifiedError>& failure) {
  accountView view;
  view.FetchErr = failure;
  if (!session) return view;
  view.SignedIn = true;
  view.Email = session->Email;
  view.Tier = quota.EffectiveTier;
  view.QuotaUsed = quota.TodayUsedSeconds;
  view.QuotaDaily = quota.DailyQuotaSeconds;
  view.QuotaOK = quotaLoaded;
  view.SubState = subscriptionStateText(quota);
  view.TierLine = accountTierLine(blank(quota.EffectiveTier) ? base::TrimSpace(quota.MembershipTier)
                                                             : base::TrimSpace(quota.EffectiveTier));
  if (quota.Traffic) {
    view.TrafficLine = accountTrafficLine(quota.Traffic->UsedBytes, quota.Traffic->QuotaBytes,
                                          quota.Traffic->PeriodResetAt);
    view.OverQuotaLine = accountOverQuotaLine(quota.Traffic->OverQuota);
  }
  if (quota.Dedicated) {
    view.DedicatedLine = accountDedicatedIPLine(quota.Dedicated->IP, quota.Dedicated->IPType);
    view.DedicatedBWLine = accountDedicatedBandwidthLine(quota.Dedicated->BandwidthMbps);
  }
  if (quotaLoaded) {
    if (blank(quota.NextClaimAvailableAt)) {
      view.ClaimState = claimAvailable;
    } else {
      view.ClaimState = claimClaimed;
      view.ClaimNext = trimmed(quota.NextClaimAvailableAt);
    }
  }
  return view;
}

deviceRows buildDeviceRows(const memberProfileView& profile) {
  const auto deviceCount = static_cast<std::int64_t>(profile.Devices.size());
  deviceRows rows;
  rows.Summary = profile.MaxDevices > 0 ? accountDevicesLine(deviceCount, profile.MaxDevices)
                                        : accountDevicesLine(profile.ActiveDevices, deviceCount);
  std::vector<std::string> lines{displayText("Devices", "設備管理")};
  for (const memberDeviceRow& device : profile.Devices) {
    lines.push_back(deviceRowText(device.RecordKind, device.Platform, device.Status, device.LastConnectAt));
  }
  if (profile.Devices.empty()) lines.push_back(displayText("No device records yet.", "尚無設備記錄。"));
  lines.emplace_back();
  lines.push_back(displayText("Orders", "訂單記錄"));
  for (const memberOrderRow& order : profile.Orders) {
    lines.push_back(orderRowText(order.OrderRef, order.PaymentStatus, order.DeliveryStatus, order.MembershipTier));
  }
  if (profile.Orders.empty()) lines.push_back(displayText("No orders yet.", "尚無訂單記錄。"));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) rows.List += "\r\n";
    rows.List += lines[i];
  }
  return rows;
}

std::string sessionRowText(std::uint64_t sessionID, std::string_view transport) {
  std::string text = displayText("Session ", "會話 ") + std::to_string(sessionID);
  if (!transport.empty()) text += "  " + upper(transport);
  return text;
}

std::string accountQuotaLine(std::int64_t usedSeconds, std::int64_t dailySeconds) {
  const std::string numbers = itoa64(usedSeconds) + " / " + itoa64(dailySeconds);
  return langIsTraditionalChinese() ? "每日配額：" + numbers + " 秒" : "Daily quota: " + numbers + " s";
}

std::string tierText(std::string_view tier) {
  const std::string word = lowerTrimmed(tier);
  if (word.empty()) return {};
  if (word == "free") return displayText("Free plan", "免費方案");
  if (word == "basic") return displayText("Basic", "基本");
  if (word == "premium") return displayText("Premium", "高級");
  if (word == "standard") return displayText("Standard", "標準");
  return displayText("Unknown plan", "未知方案");
}

std::string accountTierLine(std::string_view tier) {
  const std::string text = tierText(tier);
  if (text.empty()) return {};
  return displayText("Plan: ", "方案：") + text;
}

std::string accountTrafficLine(std::int64_t usedBytes, std::int64_t quotaBytes, std::string_view resetAt) {
  std::string line =
      displayText("Monthly traffic: ", "月流量：") + byteCount(usedBytes) + " / " + byteCount(quotaBytes);
  if (!blank(resetAt)) {
    line += langIsTraditionalChinese() ? "  （重置 " + trimmed(resetAt) + "）" : "  (resets " + trimmed(resetAt) + ")";
  }
  return line;
}

std::string accountOverQuotaLine(std::string_view overQuota) {
  const std::string word = lowerTrimmed(overQuota);
  if (word.empty()) return {};
  if (word == "stop") return displayText("Over quota: new connections paused", "超量：暫停新連線");
  if (word == "throttle") return displayText("Over quota: speed limited", "超量：限速");
  return displayText("Over quota: policy active", "超量：策略生效");
}

std::string accountDedicatedIPLine(std::string_view address, std::string_view addressType) {
  const std::string ip = trimmed(address);
  const std::string type = trimmed(addressType);
  if (ip.empty() && type.empty()) return {};
  std::string line = displayText("Dedicated IP: ", "獨享 IP：") + (ip.empty() ? "-" : ip);
  if (!type.empty()) line += " (" + type + ")";
  return line;
}

std::string accountDedicatedBandwidthLine(std::int64_t megabitsPerSecond) {
  if (megabitsPerSecond <= 0) return {};
  const std::string n = itoa64(megabitsPerSecond);
  return langIsTraditionalChinese() ? "獨享帶寬：" + n + " Mbps（保障）"
                                    : "Dedicated bandwidth: " + n + " Mbps (guaranteed)";
}

std::string accountDevicesLine(std::int64_t count, std::int64_t limit) {
  std::string line = displayText("Devices: ", "設備：") + itoa64(count);
  if (limit > 0) line += " / " + itoa64(limit);
  return line;
}

std::string deviceRowText(std::string_view kind, std::string_view platform, std::string_view status,
                          std::string_view lastConnect) {
  std::string row = joinedByDots({kind, platform, status});
  if (!blank(lastConnect)) row += displayText("  last ", "  最近 ") + trimmed(lastConnect);
  return row;
}

std::string orderRowText(std::string_view orderRef, std::string_view paymentStatus, std::string_view deliveryStatus,
                         std::string_view tier) {
  const std::string plan = tierText(tier);
  return joinedByDots({orderRef, paymentStatus, deliveryStatus, plan});
}

std::string pointsSkuRowText(std::string_view title, std::int64_t pointsPrice, std::string_view duration) {
  std::string row = std::string(title) + "  " + itoa64(pointsPrice) + displayText(" pts", " 積分");
  if (!blank(duration)) row += "  " + trimmed(duration);
  return row;
}

std::string pointsStatusRow(std::string_view state, std::int64_t pointsCharged) {
  return std::string(state) + displayText("  charged ", "  已扣 ") + itoa64(pointsCharged) +
         displayText(" pts", " 積分");
}

}  // namespace tamrel::winclient
