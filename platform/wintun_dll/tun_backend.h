// Adapters backed by real Linux TUN devices (/dev/net/tun, IFF_TUN|IFF_NO_PI):
// creation makes a persistent device, as a Windows adapter outlives the
// program, and keeps the GUID it was created with (device_alias.h); the LUID
// is the interface index; the read-wait event is the
// descriptor's readiness. Linux has no adapter pools: the pool name is
// accepted and not kept.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/wintun_dll/backend.h"

namespace tamrel::platform::wintun_standin {

struct TunDevice;

class TunBackend : public AdapterFactory {
 public:
  AdapterObject* Open(const std::string& pool, const std::string& name) override;
  AdapterObject* Create(const std::string& pool, const std::string& name, const GUID& requested_guid,
                        BOOL* reboot_required) override;

  // Whether the kernel offers TUN devices, the driver of these adapters.
  static bool DriverPresent();

  // The open descriptor of the adapter with this LUID, or -1.
  int Descriptor(std::uint64_t luid);

 private:
  // name is the adapter's; guid (Windows form) when known.
  AdapterObject* Attach(const std::string& name, const std::string& interface_name,
                        const std::optional<std::string>& guid);

  std::mutex mu_;
  std::unordered_map<std::uint64_t, std::weak_ptr<TunDevice>> open_;
};

}  // namespace tamrel::platform::wintun_standin
