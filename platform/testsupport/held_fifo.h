// Test support: a named pipe the test holds open both ways, so that a
// program opens it at once and blocks in a read until the test writes, and a
// line the program writes waits in it for the test. The pipe is removed when
// the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace tamrel::platform::testsupport {

class HeldFifo {
 public:
  explicit HeldFifo(std::filesystem::path path) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0600) == 0) fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  ~HeldFifo() {
    if (fd_ >= 0) close(fd_);
    std::filesystem::remove(path_);
  }
  HeldFifo(const HeldFifo&) = delete;
  HeldFifo& operator=(const HeldFifo&) = delete;

  bool Ready() const { return fd_ >= 0; }
  const std::filesystem::path& Path() const { return path_; }
  bool Write(std::string_view text) const { return write(fd_, text.data(), text.size()) == ssize_t(text.size()); }
  // What a program wrote, once a whole line is there; empty when none is
  // whole within bound.
  std::string ReadLine(std::chrono::milliseconds bound) const {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!line.ends_with('\n')) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd readable{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) return {};
      char buffer[64];
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got > 0) line.append(buffer, static_cast<size_t>(got));
    }
    return line;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace tamrel::platform::testsupport
