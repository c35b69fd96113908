// The packet session of an adapter, the innermost packet device of the data
// plane: Read gives one IP packet from the host, Write hands one to it. One
// reader and one writer may work at once; Close may come from any thread and
// wakes a waiting reader.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "base/error.h"
#include "platform/windows_types.h"
#include "tun/device.h"
#include "wintun/library.h"

namespace tamrel::wintun {

// How long a writer waits before it tries a full send ring again.
inline constexpr std::chrono::milliseconds sendRingRetryInterval{1};

class Session final : public tun::Device {
 public:
  // Takes ownership of the library's session handle and of cancel_event, an
  // unsignalled manual-reset event.
  Session(SessionHandle handle, platform::HANDLE cancel_event, std::string adapter_name);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One packet; a packet longer than buffer is cut to its length and the
  // rest is lost. Waits without a time limit until a packet comes or Close.
  base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  // Sends packet; while the send ring is full it waits for room (until Close).
  base::Result<std::size_t> Write(std::span<const std::uint8_t> packet) override;
  // The adapter's name.
  std::string Name() const override { return adapterName_; }
  // Ends the session; reads and writes after it give the closed-file error,
  // and a second Close gives none.
  base::Error Close() override;

 private:
  base::Result<std::size_t> writeLocked(std::span<const std::uint8_t> packet);

  const std::string adapterName_;
  // Lock order: closeMu_, readMu_, writeMu_. handle_ and cancelEvent_ change
  // only in Close, holding all three.
  std::mutex closeMu_;
  std::mutex readMu_;
  std::mutex writeMu_;
  std::atomic<bool> closing_{false};
  SessionHandle handle_;
  platform::HANDLE cancelEvent_;
  platform::DWORD readSize_ = 0;
};

}  // namespace tamrel::wintun
