// Test support: the log lines written while a capture lives, from any
// thread. The lines live in storage the sink shares, so a task that logs
// while the capture ends writes into it safely.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace tamrel::base::testsupport {

class LogCapture {
 public:
  LogCapture() {
    previous_ = SetLogSink([lines = lines_](std::string_view line) {
      std::lock_guard lock(lines->mu);
      lines->lines.emplace_back(line);
    });
  }
  ~LogCapture() { SetLogSink(std::move(previous_)); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard lock(lines_->mu);
    return lines_->lines;
  }
  // How many lines hold needle.
  int Count(std::string_view needle) const {
    std::lock_guard lock(lines_->mu);
    int n = 0;
    for (const std::string& line : lines_->lines) n += line.find(needle) != std::string::npos;
    return n;
  }

 private:
  struct Store {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Store> lines_ = std::make_shared<Store>();
  LogSink previous_;
};

}  // namespace tamrel::base::testsupport
