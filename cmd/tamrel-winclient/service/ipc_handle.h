// An owned file handle of the shared directory, closed with CloseHandle
// when it goes, so that no failed check leaves a file or directory open.
#pragma once

#include <utility>

#include "platform/fileapi.h"

namespace tamrel::winclient {

class ipcHandle {
 public:
  ipcHandle() = default;
  explicit ipcHandle(platform::HANDLE handle) : handle_(handle) {}
  ~ipcHandle() { close(); }
  ipcHandle(ipcHandle&& other) noexcept : handle_(std::exchange(other.handle_, platform::INVALID_HANDLE_VALUE)) {}
  ipcHandle& operator=(ipcHandle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, platform::INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  ipcHandle(const ipcHandle&) = delete;
  ipcHandle& operator=(const ipcHandle&) = delete;

  bool valid() const { return handle_ != platform::INVALID_HANDLE_VALUE && handle_ != nullptr; }
  platform::HANDLE get() const { return handle_; }
  // Closes now; a closed or empty handle stays so.
  void close();
  // Gives the handle up, for a caller that must see its close fail.
  platform::HANDLE release() { return std::exchange(handle_, platform::INVALID_HANDLE_VALUE); }

 private:
  platform::HANDLE handle_ = platform::INVALID_HANDLE_VALUE;
};

}  // namespace tamrel::winclient
