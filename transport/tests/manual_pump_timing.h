// Pump timing on a manual clock for the pump's and the transient gate's
// tests: each retry pause advances the clock instead of sleeping. Also the
// log lines the gate writes when its window opens and when it is spent.
#pragma once

#include <chrono>

#include "base/clock.h"
#include "transport/pump_timing.h"

namespace tamrel::transport::testlink {

inline constexpr const char* kWindowOpened = "瞬态网络错误，进入有界续发窗（累计上限 5s";
inline constexpr const char* kWindowSpent = "瞬态续发窗 5s 耗尽";

struct ManualTiming {
  base::ManualClock clock;
  PumpTiming timing;
  ManualTiming() {
    timing.clock = &clock;
    timing.sleep = [this](std::chrono::nanoseconds d) { clock.Advance(d); };
  }
};

}  // namespace tamrel::transport::testlink
