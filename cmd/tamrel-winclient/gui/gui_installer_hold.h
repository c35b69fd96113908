// A downloaded installer held open from its check to its start, so that the
// file that runs is the file that was checked: the checks read it and the
// start runs it through the held descriptor, never through its name, which
// another program could point at a different file in between.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace tamrel::winclient {

class heldInstaller {
 public:
  // Opens the regular file at path (a link is refused) and makes it
  // startable by its owner, as a downloaded program is on Windows.
  static base::Result<std::shared_ptr<heldInstaller>> open(const std::string& path);
  ~heldInstaller();
  heldInstaller(const heldInstaller&) = delete;
  heldInstaller& operator=(const heldInstaller&) = delete;

  // The name it was opened by.
  const std::string& path() const { return path_; }
  // A path that reaches exactly the held file for as long as this object
  // lives: for the checks and the start.
  std::string heldPath() const;

 private:
  heldInstaller(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::string path_;
  int fd_;
};

}  // namespace tamrel::winclient
