#include "transport/transient_gate.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/duration_text.h"
#include "base/log.h"
#include "transport/conn/errors.h"
#include "transport/pump_errors.h"

namespace tamrel::transport {

namespace {

// Windows system error 77 and the Winsock numbers of the portable conditions
// (unreachable, no buffers, interrupted, reset, refused, timed out); a Linux
// errno counts through its Winsock number.
constexpr std::array<std::int64_t, 8> kTransientWinsockCodes = {
    77, kWSAEINTR, kWSAENETUNREACH, kWSAEHOSTUNREACH, kWSAENOBUFS, kWSAECONNRESET, kWSAECONNREFUSED, kWSAETIMEDOUT};

}  // namespace

bool isTransientNetError(const base::Error& err) {
  if (!err || IsPumpClosedError(err)) return false;
  auto code = WinsockCode(err);
  return code && std::ranges::find(kTransientWinsockCodes, *code) != kTransientWinsockCodes.end();
}

bool transientGate::pass(const base::Error& err) {
  if (!isTransientNetError(err)) return false;
  base::SteadyTime now = timing_.clock->Now();
  if (!start_) {
    start_ = now;
    base::Logf("tamrel/transport: 瞬态网络错误，进入有界续发窗（累计上限 {}，丢帧由内层 TCP 重传兜底）：{}",
               base::DurationText(timing_.retryBudget), err);
  } else if (now - *start_ >= timing_.retryBudget) {
    base::Logf("tamrel/transport: 瞬态续发窗 {} 耗尽（抖动未自愈），落回既有错误路径：{}",
               base::DurationText(timing_.retryBudget), err);
    return false;
  }
  timing_.Sleep(timing_.retryBackoff);
  return true;
}

}  // namespace tamrel::transport
