/*
 * Sends retry pauses to the replaceable sleep function, or blocks the calling thread without one.
 */
#include "transport/pump_timing.h"

#include <thread>

namespace tamrel::transport {

void PumpTiming::Sleep(std::chrono::nanoseconds pause) const {
  if (sleep) {
    sleep(pause);
  } else {
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace tamrel::transport
