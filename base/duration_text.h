// Durations in log lines, written the way operators read them elsewhere in
// the product's logs: "200ms", "5s", "1m0s", "1m0.5s", "1h2m3s".
#pragma once

#include <chrono>
#include <string>

namespace tamrel::base {

std::string DurationText(std::chrono::nanoseconds duration);

}  // namespace tamrel::base
