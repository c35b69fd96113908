/*
 * Holds at most one value under a mutex and keeps the descriptor's readability in step with it.
 */
#include "cmd/tamrel-winclient/connect/run_channels.h"

#include "cmd/tamrel-winclient/connect/readiness_fd.h"

namespace tamrel::winclient {

template <typename T>
oneSlotChannel<T>::oneSlotChannel() : fd_(newReadinessFd()) {}

template <typename T>
oneSlotChannel<T>::~oneSlotChannel() {
  closeReadinessFd(fd_);
}

template <typename T>
bool oneSlotChannel<T>::offer(T value) {
  std::lock_guard lock(mu_);
  if (slot_) return false;
  slot_ = std::move(value);
  markReadable(fd_);
  return true;
}

template <typename T>
std::optional<T> oneSlotChannel<T>::take() {
  std::lock_guard lock(mu_);
  if (!slot_) return std::nullopt;
  std::optional<T> value = std::move(slot_);
  // A moved-from optional still counts as full, so without this reset later offers would be
  // refused.
  slot_.reset();
  clearReadable(fd_);
  return value;
}

// The member bodies live here, so another element type needs its own line.
template class oneSlotChannel<int>;
template class oneSlotChannel<base::Error>;

}  // namespace tamrel::winclient
