// Inside the stand-in "wintun.dll": the objects behind adapter and session
// handles. Each exported function checks its handle and forwards to the
// object, which sets the thread's last error itself when it fails.
#pragma once

#include <string>

#include "platform/kernel32.h"
#include "platform/windows_types.h"

namespace tamrel::platform::wintun_standin {

// The largest IP packet a session carries, and the ring capacities accepted
// by a session start (powers of two from 128 KiB to 64 MiB).
inline constexpr DWORD kMaxPacketSize = 0xFFFF;
inline constexpr DWORD kMinRingCapacity = 0x20000;
inline constexpr DWORD kMaxRingCapacity = 0x4000000;

inline bool ValidRingCapacity(DWORD capacity) {
  return capacity >= kMinRingCapacity && capacity <= kMaxRingCapacity && (capacity & (capacity - 1)) == 0;
}

// The failed result of an exported function: null, with code as the thread's
// last error.
template <typename T>
T* FailWith(DWORD code) {
  SetLastError(code);
  return nullptr;
}

class SessionObject {
 public:
  virtual ~SessionObject() = default;
  virtual HANDLE ReadWaitEvent() = 0;
  virtual BYTE* Receive(DWORD* size) = 0;
  virtual void ReleaseReceived(const BYTE* packet) = 0;
  virtual BYTE* AllocateSend(DWORD size) = 0;
  virtual void Send(const BYTE* packet) = 0;
};

class AdapterObject {
 public:
  virtual ~AdapterObject() = default;
  virtual std::uint64_t Luid() const = 0;
  // Null with the last error set when the session cannot start.
  virtual SessionObject* StartSession(DWORD capacity) = 0;
};

class AdapterFactory {
 public:
  virtual ~AdapterFactory() = default;
  // Null with the last error set; ERROR_FILE_NOT_FOUND when there is none.
  virtual AdapterObject* Open(const std::string& pool, const std::string& name) = 0;
  virtual AdapterObject* Create(const std::string& pool, const std::string& name, const GUID& requested_guid,
                                BOOL* reboot_required) = 0;
};

}  // namespace tamrel::platform::wintun_standin
