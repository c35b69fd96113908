// The process-wide logger: one line per call on standard error, as
// "2006/01/02 15:04:05 " followed by the message (which carries its
// component's prefix). Tests may capture the lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tamrel::base {

void LogLine(std::string_view message);

template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  LogLine(fmt::format(format, std::forward<Args>(args)...));
}

// Replaces where lines go (the message without the time stamp); an empty
// function restores standard error. Gives the previous sink.
using LogSink = std::function<void(std::string_view)>;
LogSink SetLogSink(LogSink sink);

}  // namespace tamrel::base
