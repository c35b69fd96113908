#include "cmd/tamrel-winclient/clientcore/fail_makers.h"

#include <array>
#include <span>

#include <fmt/format.h>

#include "cmd/tamrel-winclient/clientcore/address.h"
#include "cmd/tamrel-winclient/clientcore/quote.h"
#include "cmd/tamrel-winclient/clientcore/scrub.h"

namespace tamrel::winclient {

namespace {

struct reasonRow {
  std::string_view reason;
  std::string_view en;
  std::string_view zh;
};

userTexts textsOf(std::string_view reason, std::span<const reasonRow> rows, std::string_view otherEn,
                  std::string_view otherZh) {
  for (const reasonRow& row : rows) {
    if (row.reason == reason) return {std::string(row.en), std::string(row.zh)};
  }
  return {std::string(otherEn), std::string(otherZh)};
}

constexpr std::array addressIssueRows = {
    reasonRow{issueEmpty, "Node address is required.", "請填寫節點地址。"},
    reasonRow{issueInvalidHost, "Host part of the address is invalid.", "地址的主機部分不合法。"},
    reasonRow{issueInvalidPort, "Port must be an integer in 1..65535.", "端口須為 1..65535 的整數。"},
    reasonRow{issueMissingPort, "Address must be host:port (port required).", "地址須為 host:port（必須含端口）。"},
    reasonRow{issueInvalidScheme, "Unsupported URL scheme.", "不支援的 URL scheme。"},
    reasonRow{issueUnexpectedPath, "Address must be host:port (no URL path).",
              "地址須為 host:port（不得混入 URL 路徑）。"},
};

constexpr std::string_view kPasswordRuleEn = "Password must be at least 12 characters with 3 character types.";
constexpr std::string_view kPasswordRuleZh = "密碼至少 12 位且含 3 類字元。";
constexpr std::string_view kCodeSendFailedEn = "Could not send the code, please retry.";
constexpr std::string_view kCodeSendFailedZh = "驗證碼發送失敗，請重試。";

constexpr std::array memberAuthRows = {
    reasonRow{"code_expired", "Verification code expired.", "驗證碼已過期。"},
    reasonRow{"code_invalid", "Incorrect verification code.", "驗證碼不正確。"},
    reasonRow{"code_consumed", "Verification code already used.", "驗證碼已使用。"},
    reasonRow{"resend_cooldown", "Please wait before requesting another code.", "請求過於頻繁，請稍後再試。"},
    reasonRow{"email_send_failed", kCodeSendFailedEn, kCodeSendFailedZh},
    reasonRow{"email_channel_unavailable", kCodeSendFailedEn, kCodeSendFailedZh},
    reasonRow{"too_many_attempts", "Too many attempts, please request a new code.", "嘗試次數過多，請重新取得驗證碼。"},
    reasonRow{"hourly_limit_reached", "Too many codes requested, try again later.", "請求次數過多，請稍後再試。"},
    reasonRow{"invalid_credentials", "Incorrect email or password.", "電子郵件或密碼不正確。"},
    reasonRow{"network_unavailable", "Network unavailable, please retry.", "網路不可用，請重試。"},
    reasonRow{"valid_email_required", "Enter a valid email address.", "請輸入有效的電子郵件地址。"},
    reasonRow{"member_already_exists", "This email is already registered.", "此電子郵件已註冊。"},
    reasonRow{"session_token_missing", "Sign-in succeeded but the session token is missing, please retry.",
              "登入成功但缺少會話憑證，請重試。"},
    reasonRow{"current_password_invalid", "Current password is incorrect.", "目前密碼不正確。"},
    reasonRow{"verification_code_required", "Enter the verification code.", "請輸入驗證碼。"},
    reasonRow{"email_and_password_required", "Password must be at least 8 characters.", "密碼至少需要 8 個字元。"},
    reasonRow{"secondary_verification_required", "Verification required, enter the code sent to your email.",
              "需要驗證，請輸入發送到您郵箱的驗證碼。"},
    reasonRow{"password_too_short", kPasswordRuleEn, kPasswordRuleZh},
    reasonRow{"password_too_long", kPasswordRuleEn, kPasswordRuleZh},
    reasonRow{"password_too_common", kPasswordRuleEn, kPasswordRuleZh},
    reasonRow{"password_too_few_classes", kPasswordRuleEn, kPasswordRuleZh},
    reasonRow{"password_contains_username", kPasswordRuleEn, kPasswordRuleZh},
};

struct driverRow {
  std::string_view marker;  // a phrase of the Wintun driver error's text
  std::string_view code;
  std::string_view en;
  std::string_view zh;
};

constexpr std::string_view kComponentMissingEn = "Wintun driver component is missing. Reinstall Tamrel to restore it.";
constexpr std::string_view kComponentMissingZh = "Wintun 驅動組件缺失；重新安裝 Tamrel 即可恢復。";

// In the order the phrases are looked for.
constexpr std::array driverRows = {
    driverRow{"组件缺失", "driver_component_missing", kComponentMissingEn, kComponentMissingZh},
    driverRow{"未启动", "driver_not_started",
              "Wintun driver is registered but not running. Restart Windows or reinstall Tamrel.",
              "Wintun 驅動已註冊但未運行；請重啟 Windows 或重新安裝 Tamrel。"},
    driverRow{"权限不足", "driver_permission",
              "Administrator permission is required to initialize the network driver. Approve the prompt or run as "
              "administrator.",
              "初始化網絡驅動需要管理員權限；請確認系統提示或以管理員身分執行。"},
    driverRow{"初始化失败", "driver_init_failed",
              "Wintun initialization failed. Restart Windows and try again.", "Wintun 初始化失敗；請重啟 Windows 後重試。"},
    driverRow{"适配器创建失败", "adapter_failed",
              "Network adapter creation failed. Restart Windows and try again.",
              "網絡適配器創建失敗；請重啟 Windows 後重試。"},
};

}  // namespace

classifiedError failAddress(std::string_view issue, std::string_view raw) {
  userTexts texts = textsOf(issue, addressIssueRows, "Address format error.", "地址格式錯誤。");
  return classifiedError{
      .Kind = guiFailAddress,
      .Code = "address_format_error",
      .Detail = fmt::format("地址格式错误 issue={} raw={}（明确拒绝，不落盘）", issue, quoteText(raw)),
      .En = fmt::format("Address format error ({}): {}", issue, texts.En),
      .Zh = fmt::format("地址格式錯誤（{}）：{}", issue, texts.Zh),
  };
}

classifiedError failDriverMissing(std::string_view detail) {
  for (const driverRow& row : driverRows) {
    if (detail.find(row.marker) != std::string_view::npos) {
      return classifiedError{guiFailTunPermission, std::string(row.code), std::string(detail), std::string(row.en),
                             std::string(row.zh)};
    }
  }
  return classifiedError{guiFailTunPermission, "driver_missing", std::string(detail), std::string(kComponentMissingEn),
                         std::string(kComponentMissingZh)};
}

classifiedError failLeaseDenied(std::string_view reason) {
  if (reason == "member_session_required") {
    return classifiedError{guiFailAuth, "member_session_required", "连接需要有效会员会话",
                           "Sign in with the tamrel-winclient login command, then connect again.",
                           "請先使用 tamrel-winclient login 指令登入，再重新連線。"};
  }
  std::string shown = scrubVisible(reason);
  return classifiedError{guiFailAuth, "lease_denied", fmt::format("连接租约被拒：{}", reason),
                         fmt::format("Connection lease denied ({}). Sign in or check your subscription.", shown),
                         fmt::format("連線租約被拒（{}）。請登入或檢查訂閱狀態。", shown)};
}

userTexts memberAuthReasonText(std::string_view reason) {
  return textsOf(reason, memberAuthRows, "Sign-in failed, please retry.", "登入失敗，請重試。");
}

classifiedError failMemberAuth(std::string_view reason) {
  userTexts texts = memberAuthReasonText(reason);
  return classifiedError{guiFailAuth, "member_auth_failed", fmt::format("会员鉴权失败：{}", reason),
                         std::move(texts.En), std::move(texts.Zh)};
}

classifiedError failAdminRequired(std::string_view detail) {
  return classifiedError{
      .Kind = guiFailTunPermission,
      .Code = "admin_required",
      .Detail = std::string(detail),
      .En = "Administrator rights required: connect and disconnect need administrator rights. Run as administrator.",
      .Zh = "需要管理員權限：連線與斷線需要管理員權限。請以管理員身分執行。",
  };
}

classifiedError failInternal(std::string_view detail) {
  std::string shown = scrubVisible(detail);
  return classifiedError{guiFailTunPermission, "internal_error", std::string(detail),
                         fmt::format("Internal error: {}", shown), fmt::format("內部錯誤：{}", shown)};
}

}  // namespace tamrel::winclient
