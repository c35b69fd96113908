#include "cmd/tamrel-winclient/connect/attempt_settlement.h"

#include <chrono>

#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/connect/chain_attempt.h"
#include "cmd/tamrel-winclient/control/member_sign_in.h"
#include "cmd/tamrel-winclient/session/usage_settlement.h"

namespace tamrel::winclient {

void attemptSettlement::settle() {
  if (settled_) return;
  settled_ = true;
  if (!connectedAt_ && leaseRef_.empty()) return;
  if (base::TrimSpace(config_.SessionToken).empty() || base::TrimSpace(config_.APIBase).empty()) {
    logf("tamrel/winclient: 未登录或无控制面，跳过会话结算");
    return;
  }
  std::int64_t seconds = 0;
  if (connectedAt_) {
    seconds = std::chrono::duration_cast<std::chrono::seconds>(clock_.Now() - *connectedAt_).count();
  }
  if (base::Error err = settleConnectionUsage(config_.APIBase, config_.SessionToken, winclientAppVersion,
                                              seconds, leaseRef_)) {
    logf("tamrel/winclient: 会话结算失败（不阻断清理）: {}", err.Message());
  }
}

}  // namespace tamrel::winclient
