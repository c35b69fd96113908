#include "wintun/session.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "platform/kernel32.h"
#include "platform/win_error.h"
#include "tun/errors.h"

namespace tamrel::wintun {

namespace {

std::unexpected<base::Error> closed() { return base::Fail(tun::ErrFileClosed); }

}  // namespace

Session::Session(SessionHandle handle, platform::HANDLE cancel_event, std::string adapter_name)
    : adapterName_(std::move(adapter_name)), handle_(handle), cancelEvent_(cancel_event) {}

Session::~Session() { base::IgnoreError(Close(), "best-effort close of a session nobody holds"); }

base::Result<std::size_t> Session::Read(std::span<std::uint8_t> buffer) {
  if (closing_.load()) return closed();
  std::lock_guard read_lock(readMu_);
  auto receive = procReceivePacket.Get();
  if (!receive) return base::Fail(receive.error());
  // Bound before a packet is taken, so a missing function fails the read
  // without leaving a packet held in the ring.
  auto release = procReleaseReceivePacket.Get();
  if (!release) return base::Fail(release.error());
  platform::BYTE* packet = nullptr;
  for (;;) {
    if (closing_.load() || handle_ == nullptr) return closed();
    packet = (*receive)(handle_, &readSize_);
    if (packet != nullptr) break;
    platform::DWORD code = platform::GetLastError();
    if (code != platform::ERROR_NO_MORE_ITEMS) return base::Fail(platform::WinError(code));
    if (closing_.load()) return closed();
    auto get_read_wait = procGetReadWaitEvent.Get();
    if (!get_read_wait) return base::Fail(get_read_wait.error());
    platform::HANDLE read_wait = (*get_read_wait)(handle_);
    if (read_wait == nullptr) return base::Fail(platform::LastWinError());
    // The cancel event first, so a Close wins over a packet that arrives at
    // the same time.
    const platform::HANDLE events[] = {cancelEvent_, read_wait};
    platform::DWORD result = platform::WaitForMultipleObjects(2, events, platform::FALSE, platform::INFINITE);
    if (result == platform::WAIT_FAILED) {
      return base::Fail(base::Wrap(platform::LastWinError(), "tamrel/wintun: 等待入站包失败"));
    }
    if (result == platform::WAIT_OBJECT_0) return closed();
    if (result != platform::WAIT_OBJECT_0 + 1) {
      return base::Fail(base::Errorf("tamrel/wintun: 读等待事件状态 {:#x}", result));
    }
  }
  std::size_t count = std::min<std::size_t>(readSize_, buffer.size());
  std::memcpy(buffer.data(), packet, count);
  (*release)(handle_, packet);
  return count;
}

base::Result<std::size_t> Session::Write(std::span<const std::uint8_t> packet) {
  if (closing_.load()) return closed();
  std::lock_guard write_lock(writeMu_);
  if (closing_.load() || handle_ == nullptr) return closed();
  if (packet.empty()) return 0;
  return writeLocked(packet);
}

base::Result<std::size_t> Session::writeLocked(std::span<const std::uint8_t> packet) {
  auto allocate = procAllocateSendPacket.Get();
  if (!allocate) return base::Fail(allocate.error());
  auto send = procSendPacket.Get();
  if (!send) return base::Fail(send.error());
  const auto size = static_cast<platform::DWORD>(packet.size());
  platform::BYTE* slot = nullptr;
  for (;;) {
    slot = (*allocate)(handle_, size);
    if (slot != nullptr) break;
    platform::DWORD code = platform::GetLastError();
    if (code != platform::ERROR_BUFFER_OVERFLOW) return base::Fail(platform::WinError(code));
    // A full ring only means the host has not taken the earlier packets
    // yet: wait for room instead of failing, which would end the data
    // plane. Close ends the wait through the cancel event.
    auto wait = static_cast<platform::DWORD>(sendRingRetryInterval.count());
    platform::DWORD result = platform::WaitForSingleObject(cancelEvent_, wait);
    if (result == platform::WAIT_OBJECT_0) return closed();
    if (result == platform::WAIT_FAILED) {
      return base::Fail(base::Wrap(platform::LastWinError(), "tamrel/wintun: 等待发送环空间失败"));
    }
  }
  std::memcpy(slot, packet.data(), packet.size());
  (*send)(handle_, slot);
  return packet.size();
}

base::Error Session::Close() {
  std::lock_guard close_lock(closeMu_);
  if (handle_ == nullptr) return {};
  closing_.store(true);
  if (!platform::SetEvent(cancelEvent_)) {
    return base::Wrap(platform::LastWinError(), "tamrel/wintun: 唤醒会话读者失败");
  }
  // With both locks held no read or write is inside the library.
  std::lock_guard read_lock(readMu_);
  std::lock_guard write_lock(writeMu_);
  base::Error end_error;
  if (auto end = procEndSession.Get()) {
    (*end)(handle_);
  } else {
    end_error = end.error();
  }
  base::Error event_error;
  if (!platform::CloseHandle(cancelEvent_)) event_error = platform::LastWinError();
  handle_ = nullptr;
  cancelEvent_ = nullptr;
  return base::Join({end_error, event_error});
}

}  // namespace tamrel::wintun
