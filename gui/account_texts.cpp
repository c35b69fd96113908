/*
 * Turns the JSON data of account replies into display lines in the chosen language. Each builder
 * reads its fields, passes them through the shared formatters and collects the results with
 * appendField, which drops a line whose value is empty. Empty text therefore carries the failure
 * signal at two levels: from a formatter it costs one line, while a builder that misses a required
 * field returns it for the whole section. Nothing is stored between calls; results depend on the
 * data, the display language, the default locale and the local time zone.
 */
#include "gui/account_texts.h"

#include <QDateTime>
#include <QJsonArray>
#include <QLocale>
#include <optional>

#include "gui/display_language.h"

namespace tamr {
namespace {

constexpr int kDataSizeDecimals = 2;
// Device references are long and alike at the start; their end tells them apart.
constexpr int kDeviceRefTail = 6;

// Whole numbers only; a missing or fractional value reads as -1.
qint64 integerOf(const QJsonValue& value) { return value.isDouble() ? value.toInteger(-1) : -1; }

// Uses binary units: 1536 bytes reads as "1.50 KiB" in an English locale.
QString dataSize(qint64 bytes) {
  return QLocale().formattedDataSize(bytes, kDataSizeDecimals, QLocale::DataSizeIecFormat);
}

QString joinLines(const QStringList& lines) { return lines.join('\n'); }

// The order of the tests is the precedence: frozen wins over expired, and both win over the
// subscription state. A status of "frozen" with a state of "active" reads as Frozen. An unfamiliar
// state gives Unknown, so the rest of the membership is still shown.
QString subscriptionWord(const QString& status, const QString& effective_word, const QString& state) {
  if (status == "frozen" || effective_word == "frozen") return pickText("Frozen", "已凍結");
  if (status == "expired" || state == "expired") return pickText("Expired", "已到期");
  if (state == "none") return pickText("No paid subscription", "無付費訂閱");
  if (state == "active") return pickText("Active", "有效");
  if (state == "grace") return pickText("Grace period", "寬限期");
  if (state == "payment_failed") return pickText("Renewal payment failed", "續費付款失敗");
  return pickText("Unknown", "未知");
}

QString trafficUsedText(const QJsonObject& traffic) {
  const qint64 used = integerOf(traffic.value("used_bytes"));
  // Without a usage figure there is nothing to compare with the quota, so the caller's line is
  // dropped. Zero is a valid figure and is shown.
  if (used < 0) return QString();
  const qint64 quota = integerOf(traffic.value("quota_bytes"));
  // A missing quota reads as -1 and fails this test just as 0 does; the used amount then stands
  // alone.
  if (quota < 1) return dataSize(used);
  return pickText("%1 of %2", "%1 / %2").arg(dataSize(used), dataSize(quota));
}

QString deviceKindWord(const QString& record_kind) {
  if (record_kind == "session") return pickText("Session", "會話");
  if (record_kind == "bind") return pickText("App binding", "應用程式綁定");
  if (record_kind == "device") return pickText("Device", "裝置");
  // An unfamiliar kind still gets a heading, so the entry is listed and not lost.
  return pickText("Record", "記錄");
}

// The lines of one order or device, or nothing when it lacks its reference.
std::optional<QStringList> profileBlock(const QJsonObject& element, ProfileList which) {
  QStringList lines;
  if (which == ProfileList::Orders) {
    const QString order_ref = element.value("order_ref").toString();
    // Giving nothing here makes profileText reject the whole list, not just this order.
    if (order_ref.isEmpty()) return std::nullopt;
    appendField(lines, pickText("Order", "訂單"), order_ref);
    appendField(lines, pickText("Membership tier", "會員等級"),
                tierDisplayName(element.value("membership_tier").toString()));
    // Payment and delivery words are shown as received, without translation; an absent one only
    // loses its line.
    appendField(lines, pickText("Payment", "付款狀態"), element.value("payment_status").toString());
    appendField(lines, pickText("Delivery", "交付狀態"), element.value("delivery_status").toString());
    return lines;
  }
  const QString slot_ref = element.value("device_slot_ref").toString();
  if (slot_ref.isEmpty()) return std::nullopt;
  QString first = deviceKindWord(element.value("record_kind").toString());
  // A ten-character reference "abcdefgh12" adds " …efgh12". One of six characters or fewer is left
  // out, since its tail would be the entire reference.
  if (slot_ref.size() > kDeviceRefTail) first += QString(" …") + slot_ref.right(kDeviceRefTail);
  lines.append(first);
  appendField(lines, pickText("Platform", "平台"), element.value("platform").toString());
  appendField(lines, pickText("Status", "狀態"), element.value("status").toString());
  appendField(lines, pickText("Last seen", "上次活動"), formatTimestamp(element.value("last_seen_at")));
  return lines;
}

}  // namespace

QString integerText(const QJsonValue& value) {
  const qint64 count = integerOf(value);
  // Zero is kept as "0"; 1234567 becomes "1,234,567" in an English locale.
  return count < 0 ? QString() : QLocale().toString(count);
}

// Empty and unfamiliar words differ on purpose: an empty word gives empty text, which
// membershipText treats as a missing field, while an unfamiliar one gives a visible label and
// keeps the reply usable.
QString tierDisplayName(const QString& word) {
  if (word.isEmpty()) return QString();
  if (word == "free") return pickText("Free", "免費");
  if (word == "basic") return pickText("Basic", "基礎");
  if (word == "standard") return pickText("Standard", "標準");
  if (word == "premium") return pickText("Premium", "高級");
  if (word == "expired") return pickText("Expired", "已到期");
  if (word == "frozen") return pickText("Frozen", "已凍結");
  return pickText("Unknown tier", "未知方案");
}

// Shows at most two units and cuts off the rest: 59 gives "59 sec", 125 gives "2 min 5 sec", and
// 7325 gives "2 hr 2 min" with the last 5 seconds dropped.
QString formatDuration(qint64 seconds) {
  if (seconds < 0) return QString();
  if (seconds < 60) return pickText("%1 sec", "%1 秒").arg(seconds);
  if (seconds < 3600) return pickText("%1 min %2 sec", "%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
  // The operators % and / bind equally and run left to right: 7325 % 3600 is 125, and 125 / 60 is
  // 2.
  return pickText("%1 hr %2 min", "%1 小時 %2 分").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

QString formatTimestamp(const QJsonValue& value) {
  // A value that is not a string converts to an empty one, which does not parse, so missing and
  // malformed times both end as empty text.
  const QDateTime moment = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
  if (!moment.isValid()) return QString();
  // A time of 10:00 UTC shows as 18:00 in a zone eight hours ahead.
  return QLocale().toString(moment.toLocalTime(), QLocale::ShortFormat);
}

void appendField(QStringList& lines, const QString& label, const QString& value) {
  if (value.isEmpty()) return;
  // Both arguments go into one arg call, which fills the places in a single pass. With chained
  // calls, a "%2" inside the first text would be taken for a place to fill.
  lines.append(pickText("%1: %2", "%1：%2").arg(label, value));
}

QString membershipText(const QJsonObject& data) {
  const QString tier = tierDisplayName(data.value("membership_tier").toString());
  const QString effective_word = data.value("effective_tier").toString();
  const QString effective = tierDisplayName(effective_word);
  const QString state = data.value("subscription_state").toString();
  const QString status = data.value("status").toString();
  // These three are required. The status is not: when absent it merely fails to match "frozen" or
  // "expired" in subscriptionWord.
  if (tier.isEmpty() || effective.isEmpty() || state.isEmpty()) return QString();

  QStringList lines;
  appendField(lines, pickText("Membership tier", "會員等級"), tier);
  appendField(lines, pickText("Effective tier", "生效等級"), effective);
  appendField(lines, pickText("Subscription", "訂閱狀態"), subscriptionWord(status, effective_word, state));
  // Without a paid subscription an expiry is left out even if the reply carries one.
  if (state != "none") {
    appendField(lines, pickText("Subscription expiry", "訂閱到期"), formatTimestamp(data.value("expires_at")));
  }
  appendField(lines, pickText("Grace period ends", "寬限期結束"), formatTimestamp(data.value("grace_until")));
  // Added only to an active subscription, because the state "payment_failed" already says so in
  // the subscription line. Comparing with a JSON true means that 1 or the string "true" does not
  // count.
  if (state == "active" && data.value("renewal_payment_failed") == QJsonValue(true)) {
    lines.append(pickText("The last renewal payment failed.", "上次續費付款失敗。"));
  }
  appendField(lines, pickText("Device limit", "裝置上限"), integerText(data.value("device_limit")));
  appendField(lines, pickText("Simultaneous connection limit", "同時連線上限"),
              integerText(data.value("concurrency_limit")));
  // A missing traffic object becomes an empty one, so its lines disappear without failing the
  // whole text.
  const QJsonObject traffic = data.value("traffic").toObject();
  appendField(lines, pickText("Monthly traffic used", "每月流量已用"), trafficUsedText(traffic));
  appendField(lines, pickText("Traffic resets", "流量重置"), formatTimestamp(traffic.value("period_reset_at")));
  if (traffic.value("over_quota") == QJsonValue(true)) {
    lines.append(pickText("Monthly traffic quota exceeded.", "已超過每月流量配額。"));
  }
  return joinLines(lines);
}

QString dailyFreeText(const QJsonObject& data) {
  // Tested before the status, so an exempt member sees this message even when daily free time is
  // disabled.
  if (data.value("subscription_exempt") == QJsonValue(true)) {
    return pickText("Your subscription is exempt from the daily free-time limit.", "您的訂閱不受每日免費時長限制。");
  }
  const QString status = data.value("status").toString();
  if (status == "disabled") return pickText("Daily free time is not available.", "目前未開放每日免費時長。");
  if (status != "available" && status != "already_claimed") return QString();
  const qint64 daily = integerOf(data.value("daily_quota_seconds"));
  const qint64 used = integerOf(data.value("today_used_seconds"));
  const qint64 left = integerOf(data.value("available_seconds"));
  // All three counts are needed, and zero is allowed; one missing or fractional count makes the
  // section incomplete. The reset time below is optional.
  if (daily < 0 || used < 0 || left < 0) return QString();
  QStringList lines;
  appendField(lines, pickText("Daily allowance", "每日配額"), formatDuration(daily));
  appendField(lines, pickText("Used today", "今日已用"), formatDuration(used));
  appendField(lines, pickText("Remaining today", "今日剩餘"), formatDuration(left));
  appendField(lines, pickText("Daily allowance resets", "每日配額重置"),
              formatTimestamp(data.value("next_claim_available_at")));
  return joinLines(lines);
}

QString profileText(const QJsonObject& data, ProfileList which) {
  if (data.value("profile_available") != QJsonValue(true)) return QString();
  // One profile reply carries both lists: orders at the top level, devices inside the "profile"
  // object.
  const QJsonValue list = which == ProfileList::Orders ? data.value("orders")
                                                       : data.value("profile").toObject().value("devices");
  // A missing list means an incomplete reply, whereas an empty array is a proper answer and gets
  // its own sentence below.
  if (!list.isArray()) return QString();
  const QJsonArray elements = list.toArray();
  if (elements.isEmpty()) {
    return which == ProfileList::Orders ? pickText("No orders yet.", "目前沒有訂單。")
                                        : pickText("No recorded devices or sessions.", "沒有裝置或會話記錄。");
  }
  QStringList blocks;
  for (const QJsonValue& element : elements) {
    // One unusable element discards the whole list, so a shortened list is not mistaken for a full
    // one.
    if (!element.isObject()) return QString();
    const std::optional<QStringList> block = profileBlock(element.toObject(), which);
    if (!block) return QString();
    blocks.append(joinLines(*block));
  }
  return blocks.join("\n\n");
}

QString pointsText(const QJsonObject& data) {
  const QString balance = integerText(data.value("balance"));
  // A balance of zero formats as "0" and is shown; only a missing, negative or fractional one
  // gives empty text.
  if (balance.isEmpty()) return QString();
  QStringList lines;
  appendField(lines, pickText("Points balance", "積分餘額"), balance);
  return joinLines(lines);
}

QString referralsText(const QJsonObject& data) {
  const QString referrals = integerText(data.value("successful_referrals"));
  if (referrals.isEmpty()) return QString();
  QStringList lines;
  appendField(lines, pickText("Successful referrals", "成功推薦"), referrals);
  appendField(lines, pickText("Invite code", "邀請碼"), data.value("referral_code").toString());
  // A missing reward reads as -1, which formatDuration turns into empty text, so this optional
  // line drops out.
  appendField(lines, pickText("Referral time rewards", "推薦時長獎勵"),
              formatDuration(integerOf(data.value("accumulated_reward_seconds"))));
  return joinLines(lines);
}

}  // namespace tamr
