// The test-facing side of the stand-in "wintun.dll": which backend serves the
// adapters (a real Linux TUN device, or memory for fault injection), the
// faults to inject, and what the library was asked. Tests reach it through the
// same loaded library the system code uses (GetProcAddress of
// kControlExportName), so both see one state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows_types.h"

namespace tamrel::platform::wintun_standin {

enum class Backend { kTun, kMemory };

// Failures the memory backend injects; 0 means behave normally.
struct Faults {
  DWORD openError = 0;    // WintunOpenAdapter fails with this code
  DWORD createError = 0;  // WintunCreateAdapter fails with this code
  bool createNeedsReboot = false;  // creation fails and sets the reboot flag
  DWORD startSessionError = 0;
};

// What the library was asked since the last Reset.
struct Calls {
  int openAdapter = 0;
  int createAdapter = 0;
  int startSession = 0;
  DWORD lastRingCapacity = 0;  // capacity of the last WintunStartSession
  GUID last_requested_guid{};    // GUID of the last WintunCreateAdapter
};

class Control {
 public:
  // Chooses the backend of adapters opened or created from now on.
  virtual void UseBackend(Backend backend) = 0;
  // Forgets the memory backend's adapters, the faults and the call counts.
  virtual void Reset() = 0;
  virtual void SetFaults(const Faults& faults) = 0;
  virtual Calls GetCalls() = 0;

  // Memory backend: an adapter that already exists; gives its LUID.
  virtual std::uint64_t AddAdapter(const std::string& name) = 0;
  // Memory backend: the adapter disappears (as when its device is removed);
  // its sessions fail from then on.
  virtual bool RemoveAdapter(const std::string& name) = 0;
  // Memory backend: a packet from the host to the adapter's session.
  virtual bool DeliverToSession(std::uint64_t luid, std::vector<std::uint8_t> packet) = 0;
  // Memory backend: the packets the session sent so far, freeing their ring space.
  virtual std::vector<std::vector<std::uint8_t>> TakeSent(std::uint64_t luid) = 0;

  // TUN backend: the Linux interface name of an adapter name (names longer
  // than Linux allows are mapped), and the open TUN descriptor of an adapter.
  virtual std::string InterfaceName(const std::string& adapter_name) = 0;
  virtual int TunDescriptor(std::uint64_t luid) = 0;

 protected:
  ~Control() = default;
};

inline constexpr const char* kControlExportName = "TamrelWintunStandInControl";
using ControlFunction = Control* (*)();

}  // namespace tamrel::platform::wintun_standin
