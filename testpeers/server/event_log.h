// What the server tells whoever started it: one line per listener, session
// and event on standard output, each written whole and flushed at once so a
// parent reading the pipe sees it as it happens.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tamrel::testpeers::server {

class EventLog {
 public:
  explicit EventLog(std::FILE* out) : out_(out) {}

  void Line(std::string_view line);
  template <typename... Args>
  void Linef(fmt::format_string<Args...> format, Args&&... args) {
    Line(fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  std::mutex mu_;
  std::FILE* const out_;
};

// text with every byte outside printable ASCII as \xNN, so a client's words
// can neither break a line nor pass for another one.
std::string Printable(std::string_view text);

}  // namespace tamrel::testpeers::server
