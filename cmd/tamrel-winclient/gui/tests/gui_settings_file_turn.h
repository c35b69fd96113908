// The settings file lies next to the running program, so every test process
// of this binary shares one: ctest runs them in parallel. A test that reads
// or writes it holds its turn for its whole length; the turn is an exclusive
// lock on a file beside it, released when the turn ends (or the process does).
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cmd/tamrel-winclient/gui/gui_settings_file.h"

namespace tamrel::winclient::testsupport {

class settingsFileTurn {
 public:
  // Blocks until no other process holds the turn for settingsFile.
  explicit settingsFileTurn(const std::string& settingsFile)
      : fd_(::open((settingsFile + ".test-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~settingsFileTurn() {
    if (fd_ >= 0) ::close(fd_);
  }
  settingsFileTurn(const settingsFileTurn&) = delete;
  settingsFileTurn& operator=(const settingsFileTurn&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The running program's settings file for one test: taken with its turn
// held and the file gone, given back with the file removed again, so no
// test reads what another left.
class settingsFileForTest {
 public:
  settingsFileForTest() = default;
  ~settingsFileForTest() { Release(); }
  settingsFileForTest(const settingsFileForTest&) = delete;
  settingsFileForTest& operator=(const settingsFileForTest&) = delete;

  // False when the file's place or its turn cannot be had.
  bool Take() {
    auto located = settingsPath();
    if (!located) return false;
    path_ = *located;
    turn_.emplace(path_);
    if (!turn_->held()) return false;
    std::filesystem::remove(path_);
    return true;
  }
  void Release() {
    if (turn_ && turn_->held()) std::filesystem::remove(path_);
    turn_.reset();
  }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<settingsFileTurn> turn_;
};

}  // namespace tamrel::winclient::testsupport
