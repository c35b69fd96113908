// The client's one logging call: a line through the process-wide logger,
// time-stamped there. Callers put their prefix ("tamrel/winclient: ") into
// the format.
#pragma once

#include <utility>

#include "base/log.h"

namespace tamrel::winclient {

template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  base::Logf(format, std::forward<Args>(args)...);
}

}  // namespace tamrel::winclient
