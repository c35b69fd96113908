#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/session/connect_failures.h"

namespace tamrel::winclient {
namespace {

TEST(ConnectFailuresTest, KindsCodesAndTexts) {
  const classifiedError timeout = failConnectTimeout();
  EXPECT_EQ(timeout.Kind, guiFailUnreachable);
  EXPECT_EQ(timeout.Error(), "connect_timeout: 连接尝试超过墙钟预算（connect attempt budget exhausted）");
  EXPECT_EQ(timeout.En, "Connection attempt timed out. Check this network and try again.");
  EXPECT_EQ(timeout.Zh, "連線嘗試逾時。請檢查目前網路後重試。");

  const classifiedError policy = failPolicyRequired();
  EXPECT_EQ(policy.Kind, guiFailAuth);
  EXPECT_EQ(policy.Error(),
            "policy_required: "
            "隐私政策未确认：先完成首用披露确认（privacy -accept 或连接提示确认）再连接");
  EXPECT_EQ(policy.En, "Confirm the privacy policy first (review and accept before connecting).");
  EXPECT_EQ(policy.Zh, "請先確認隱私政策（閱覽並接受後再連接）。");
  EXPECT_EQ(FindClassified(base::Wrap(policy.AsError(), "attempt"))->Code, "policy_required");
}

}  // namespace
}  // namespace tamrel::winclient
