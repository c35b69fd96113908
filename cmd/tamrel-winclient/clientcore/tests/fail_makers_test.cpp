// The makers' codes and texts: the texts are what users read, so every row
// is held to its exact words.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "wintun/errors.h"

namespace tamrel::winclient {
namespace {

TEST(FailAddress, EveryIssueHasItsTextsAndTheRawInputStaysInDetail) {
  struct Case {
    const char* issue;
    const char* en;
    const char* zh;
  };
  const Case cases[] = {
      {"empty", "Node address is required.", "請填寫節點地址。"},
      {"invalid_host", "Host part of the address is invalid.", "地址的主機部分不合法。"},
      {"invalid_port", "Port must be an integer in 1..65535.", "端口須為 1..65535 的整數。"},
      {"missing_port", "Address must be host:port (port required).", "地址須為 host:port（必須含端口）。"},
      {"invalid_scheme", "Unsupported URL scheme.", "不支援的 URL scheme。"},
      {"unexpected_path", "Address must be host:port (no URL path).", "地址須為 host:port（不得混入 URL 路徑）。"},
      {"unexpected_query", "Address format error.", "地址格式錯誤。"},
      {"", "Address format error.", "地址格式錯誤。"},
  };
  for (const Case& c : cases) {
    classifiedError failure = failAddress(c.issue, "ftp://node\t:99999");
    EXPECT_EQ(failure.Kind, guiFailAddress);
    EXPECT_EQ(failure.Code, "address_format_error");
    EXPECT_EQ(failure.En, fmt::format("Address format error ({}): {}", c.issue, c.en));
    EXPECT_EQ(failure.Zh, fmt::format("地址格式錯誤（{}）：{}", c.issue, c.zh));
    EXPECT_EQ(failure.Detail,
              fmt::format("地址格式错误 issue={} raw=\"ftp://node\\t:99999\"（明确拒绝，不落盘）", c.issue));
  }
}

TEST(FailDriverMissing, EachDriverErrorTextFindsItsRowFirstPhraseWinning) {
  constexpr const char* kMissingEn = "Wintun driver component is missing. Reinstall Tamrel to restore it.";
  constexpr const char* kMissingZh = "Wintun 驅動組件缺失；重新安裝 Tamrel 即可恢復。";
  struct Case {
    std::string detail;
    const char* code;
    const char* en;
    const char* zh;
  };
  const Case cases[] = {
      {wintun::ErrComponentMissing.Message(), "driver_component_missing", kMissingEn, kMissingZh},
      {wintun::ErrDriverNotStarted.Message(), "driver_not_started",
       "Wintun driver is registered but not running. Restart Windows or reinstall Tamrel.",
       "Wintun 驅動已註冊但未運行；請重啟 Windows 或重新安裝 Tamrel。"},
      {wintun::ErrPermissionDenied.Message(), "driver_permission",
       "Administrator permission is required to initialize the network driver. Approve the prompt or run as "
       "administrator.",
       "初始化網絡驅動需要管理員權限；請確認系統提示或以管理員身分執行。"},
      {wintun::ErrInitFailed.Message(), "driver_init_failed",
       "Wintun initialization failed. Restart Windows and try again.", "Wintun 初始化失敗；請重啟 Windows 後重試。"},
      {wintun::ErrAdapterFailed.Message(), "adapter_failed",
       "Network adapter creation failed. Restart Windows and try again.", "網絡適配器創建失敗；請重啟 Windows 後重試。"},
      {wintun::classifyWinError("WintunCreateAdapter", 5).Message(), "driver_permission",
       "Administrator permission is required to initialize the network driver. Approve the prompt or run as "
       "administrator.",
       "初始化網絡驅動需要管理員權限；請確認系統提示或以管理員身分執行。"},
      // Two phrases: the one looked for first decides.
      {"适配器创建失败，驱动未启动", "driver_not_started",
       "Wintun driver is registered but not running. Restart Windows or reinstall Tamrel.",
       "Wintun 驅動已註冊但未運行；請重啟 Windows 或重新安裝 Tamrel。"},
      {"something else", "driver_missing", kMissingEn, kMissingZh},
  };
  for (const Case& c : cases) {
    classifiedError failure = failDriverMissing(c.detail);
    EXPECT_EQ(failure.Kind, guiFailTunPermission) << c.detail;
    EXPECT_EQ(failure.Code, c.code) << c.detail;
    EXPECT_EQ(failure.Detail, c.detail);
    EXPECT_EQ(failure.En, c.en) << c.detail;
    EXPECT_EQ(failure.Zh, c.zh) << c.detail;
  }
}

TEST(FailLeaseDenied, SessionRequiredKeepsItsTextsOtherReasonsAreShownScrubbed) {
  classifiedError session = failLeaseDenied("member_session_required");
  EXPECT_EQ(session.Kind, guiFailAuth);
  EXPECT_EQ(session.Code, "member_session_required");
  EXPECT_EQ(session.Detail, "连接需要有效会员会话");
  EXPECT_EQ(session.En, "Sign in with the tamrel-winclient login command, then connect again.");
  EXPECT_EQ(session.Zh, "請先使用 tamrel-winclient login 指令登入，再重新連線。");

  classifiedError other = failLeaseDenied("node 10.1.2.3:443 full");
  EXPECT_EQ(other.Kind, guiFailAuth);
  EXPECT_EQ(other.Code, "lease_denied");
  EXPECT_EQ(other.Detail, "连接租约被拒：node 10.1.2.3:443 full");
  EXPECT_EQ(other.En, "Connection lease denied (node … full). Sign in or check your subscription.");
  EXPECT_EQ(other.Zh, "連線租約被拒（node … full）。請登入或檢查訂閱狀態。");
}

TEST(FailMemberAuth, EveryReasonHasItsTexts) {
  constexpr const char* kRuleEn = "Password must be at least 12 characters with 3 character types.";
  constexpr const char* kRuleZh = "密碼至少 12 位且含 3 類字元。";
  struct Case {
    const char* reason;
    const char* en;
    const char* zh;
  };
  const Case cases[] = {
      {"code_expired", "Verification code expired.", "驗證碼已過期。"},
      {"code_invalid", "Incorrect verification code.", "驗證碼不正確。"},
      {"code_consumed", "Verification code already used.", "驗證碼已使用。"},
      {"resend_cooldown", "Please wait before requesting another code.", "請求過於頻繁，請稍後再試。"},
      {"email_send_failed", "Could not send the code, please retry.", "驗證碼發送失敗，請重試。"},
      {"email_channel_unavailable", "Could not send the code, please retry.", "驗證碼發送失敗，請重試。"},
      {"too_many_attempts", "Too many attempts, please request a new code.", "嘗試次數過多，請重新取得驗證碼。"},
      {"hourly_limit_reached", "Too many codes requested, try again later.", "請求次數過多，請稍後再試。"},
      {"invalid_credentials", "Incorrect email or password.", "電子郵件或密碼不正確。"},
      {"network_unavailable", "Network unavailable, please retry.", "網路不可用，請重試。"},
      {"valid_email_required", "Enter a valid email address.", "請輸入有效的電子郵件地址。"},
      {"member_already_exists", "This email is already registered.", "此電子郵件已註冊。"},
      {"session_token_missing", "Sign-in succeeded but the session token is missing, please retry.",
       "登入成功但缺少會話憑證，請重試。"},
      {"current_password_invalid", "Current password is incorrect.", "目前密碼不正確。"},
      {"verification_code_required", "Enter the verification code.", "請輸入驗證碼。"},
      {"email_and_password_required", "Password must be at least 8 characters.", "密碼至少需要 8 個字元。"},
      {"secondary_verification_required", "Verification required, enter the code sent to your email.",
       "需要驗證，請輸入發送到您郵箱的驗證碼。"},
      {"password_too_short", kRuleEn, kRuleZh},
      {"password_too_long", kRuleEn, kRuleZh},
      {"password_too_common", kRuleEn, kRuleZh},
      {"password_too_few_classes", kRuleEn, kRuleZh},
      {"password_contains_username", kRuleEn, kRuleZh},
      {"", "Sign-in failed, please retry.", "登入失敗，請重試。"},
      {"Code_Expired", "Sign-in failed, please retry.", "登入失敗，請重試。"},
      {"something_new", "Sign-in failed, please retry.", "登入失敗，請重試。"},
  };
  for (const Case& c : cases) {
    classifiedError failure = failMemberAuth(c.reason);
    EXPECT_EQ(failure.Kind, guiFailAuth);
    EXPECT_EQ(failure.Code, "member_auth_failed");
    EXPECT_EQ(failure.Detail, fmt::format("会员鉴权失败：{}", c.reason));
    EXPECT_EQ(failure.En, c.en) << c.reason;
    EXPECT_EQ(failure.Zh, c.zh) << c.reason;
  }
}

TEST(FailInternal, UserTextsAreScrubbedDetailIsNot) {
  classifiedError failure = failInternal("dial tcp node.example.com:443: refused");
  EXPECT_EQ(failure.Kind, guiFailTunPermission);
  EXPECT_EQ(failure.Code, "internal_error");
  EXPECT_EQ(failure.Detail, "dial tcp node.example.com:443: refused");
  EXPECT_EQ(failure.En, "Internal error: dial tcp …: refused");
  EXPECT_EQ(failure.Zh, "內部錯誤：dial tcp …: refused");
}

}  // namespace
}  // namespace tamrel::winclient
