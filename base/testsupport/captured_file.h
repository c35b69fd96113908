// Test support: a stream to hand to code that writes (or reads) a FILE*,
// and read back (or filled) by the test. Closed when it goes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tamrel::base::testsupport {

class CapturedFile {
 public:
  // Empty, or holding content for the code under test to read from the start.
  explicit CapturedFile(std::string_view content = {}) : file_(std::tmpfile()) {
    if (file_ == nullptr || content.empty()) return;
    std::fwrite(content.data(), 1, content.size(), file_);
    std::rewind(file_);
  }
  ~CapturedFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  CapturedFile(const CapturedFile&) = delete;
  CapturedFile& operator=(const CapturedFile&) = delete;

  std::FILE* get() const { return file_; }

  // Everything written so far.
  std::string Text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file_)) text.append(buffer, n);
    return text;
  }

 private:
  std::FILE* file_;
};

}  // namespace tamrel::base::testsupport
