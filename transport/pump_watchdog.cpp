/*
 * Runs a background thread that polls a device's last activity tick and closes the device when the
 * tick falls too far behind wall time. The start function finds the tick source by a cast, and the
 * thread's closure holds a shared reference to the device, so both stay valid for as long as the
 * watch runs. The watch ends on a stop request or after its single close.
 */
#include "transport/pump_watchdog.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/duration_text.h"
#include "base/error.h"
#include "base/log.h"

namespace tamrel::transport {

namespace {

void Watch(std::stop_token stop, const std::shared_ptr<tun::Device>& device, const tun::StallTicker& ticker,
           std::chrono::nanoseconds stallTimeout, std::chrono::nanoseconds check_interval,
           const base::Clock& clock) {
  // The mutex guards no data and nothing notifies wake: the pair makes a sleep that a stop request
  // can interrupt.
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  while (true) {
    // Only a stop request ends the wait early.
    if (wake.wait_for(lock, stop, check_interval, [] { return false; }) || stop.stop_requested()) return;
    std::int64_t last = ticker.LastTick();
    if (last == 0) continue;
    if (base::UnixNanos(clock.WallNow()) - last > stallTimeout.count()) {
      base::Logf("tamrel/transport: 数据面泵静默看门狗：{} 内零滴拍（设备等待循环卡死），强关设备自愈",
                 base::DurationText(stallTimeout));
      base::IgnoreError(device->Close(),
                        "the pump's blocked read reports how the device ended; the watchdog has nothing left to do");
      return;
    }
  }
}

}  // namespace

void PumpWatchdog::Stop() {
  if (!task_.joinable()) return;
  task_.request_stop();
  task_.join();
}

PumpWatchdog startPumpWatchdogWith(std::shared_ptr<tun::Device> device, std::chrono::nanoseconds stallTimeout,
                                   std::chrono::nanoseconds check_interval, const base::Clock& clock) {
  // ticker points into the object device owns. Moving the shared_ptr into the closure leaves that
  // object in place, so the raw pointer stays valid.
  auto* ticker = dynamic_cast<tun::StallTicker*>(device.get());
  if (ticker == nullptr) return PumpWatchdog();
  return PumpWatchdog(std::jthread([device = std::move(device), ticker, stallTimeout, check_interval,
                                    &clock](std::stop_token stop) {
    Watch(stop, device, *ticker, stallTimeout, check_interval, clock);
  }));
}

}  // namespace tamrel::transport
