/*
 * Builds both failures anew on each call, so a caller may change its copy. Kind and Code are the
 * fixed values to test; Detail, En and Zh word the same failure as text.
 */
#include "cmd/tamrel-winclient/session/connect_failures.h"

namespace tamrel::winclient {

classifiedError failConnectTimeout() {
  return classifiedError{
      .Kind = guiFailUnreachable,
      .Code = "connect_timeout",
      .Detail = "连接尝试超过墙钟预算（connect attempt budget exhausted）",
      .En = "Connection attempt timed out. Check this network and try again.",
      .Zh = "連線嘗試逾時。請檢查目前網路後重試。",
  };
}

classifiedError failPolicyRequired() {
  return classifiedError{
      .Kind = guiFailAuth,
      .Code = "policy_required",
      .Detail = "隐私政策未确认：先完成首用披露确认（privacy -accept 或连接提示确认）再连接",
      .En = "Confirm the privacy policy first (review and accept before connecting).",
      .Zh = "請先確認隱私政策（閱覽並接受後再連接）。",
  };
}

}  // namespace tamrel::winclient
