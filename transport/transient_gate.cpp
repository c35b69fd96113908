#include "transport/transient_gate.h"

#include <array>
#include <cerrno>
#include <cstdint>

#include "base/log.h"
#include "transport/conn/errors.h"
#include "base/duration_text.h"
#include "transport/pump_errors.h"

namespace tamrel::transport {

namespace {

constexpr std::array<int, 7> kTransientErrnos = {ENETUNREACH, EHOSTUNREACH, ENOBUFS,  EINTR,
                                                 ECONNRESET,  ECONNREFUSED, ETIMEDOUT};

// Windows system error 77 and the Winsock numbers of the conditions above.
constexpr std::array<std::int64_t, 8> kTransientWin32Codes = {
    77, kWSAEINTR, kWSAENETUNREACH, kWSAEHOSTUNREACH, kWSAENOBUFS, kWSAECONNRESET, kWSAECONNREFUSED, kWSAETIMEDOUT};

template <typename Codes, typename Code>
bool Contains(const Codes& codes, Code code) {
  for (auto c : codes) {
    if (c == code) return true;
  }
  return false;
}

}  // namespace

bool isTransientNetError(const base::Error& err) {
  if (!err || IsPumpClosedError(err)) return false;
  if (auto code = err.Code(kErrnoCategory); code && Contains(kTransientErrnos, *code)) return true;
  if (auto code = err.Code(kWindowsErrorCategory); code && Contains(kTransientWin32Codes, *code)) return true;
  return false;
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
