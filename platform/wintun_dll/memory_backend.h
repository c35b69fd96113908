// Adapters held in memory, for tests that need what a real device will not
// do on demand: a refused open or creation with a chosen Windows code, the
// reboot flag, a refused session start, a full send ring, an adapter that
// disappears while a session runs. Packets are handed in and taken out
// through the control interface.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wintun_dll/backend.h"
#include "platform/wintun_dll/control.h"

namespace tamrel::platform::wintun_standin {

struct MemoryDevice;

class MemoryBackend : public AdapterFactory {
 public:
  AdapterObject* Open(const std::string& pool, const std::string& name) override;
  AdapterObject* Create(const std::string& pool, const std::string& name, const GUID& requested_guid,
                        BOOL* reboot_required) override;

  void Reset();
  void SetFaults(const Faults& faults);
  DWORD StartSessionFault();
  std::uint64_t AddAdapter(const std::string& name);
  bool RemoveAdapter(const std::string& name);
  bool Deliver(std::uint64_t luid, std::vector<std::uint8_t> packet);
  std::vector<std::vector<std::uint8_t>> TakeSent(std::uint64_t luid);

 private:
  std::shared_ptr<MemoryDevice> Find(std::uint64_t luid);
  std::shared_ptr<MemoryDevice> AddLocked(const std::string& name);

  std::mutex mu_;
  Faults faults_;
  std::map<std::string, std::shared_ptr<MemoryDevice>> devices_;
  std::uint64_t nextLuid_ = kFirstLuid;

  static constexpr std::uint64_t kFirstLuid = 0x0006000001000000;
};

}  // namespace tamrel::platform::wintun_standin
