// Inside the stand-in "wintun.dll": the simulated Windows host learns of the
// adapters the library makes or opens, as Windows lists a Wintun adapter
// among its network adapters, so the system code finds its adapter there by
// LUID or GUID; such a device is also set up, as the record says it is
// connected. Only when TAMREL_WINHOST_DIR names a simulated host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/windows_types.h"

namespace tamrel::platform::wintun_standin {

struct RegisteredAdapter {
  std::uint64_t luid = 0;
  std::int64_t index = 0;        // the TUN device's Linux interface index
  std::string name;              // the adapter name the caller asked for
  std::string linuxName;         // the TUN device's name
  std::optional<std::string> guid;  // Windows form; known when created here or kept by the device
};

// Whether a simulated host is configured at all.
bool HostConfigured();

// The GUID as Windows shows it: "{8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162}".
std::string WindowsGUIDText(const GUID& guid);

// Adds the adapter to the host, or refreshes the record of the same LUID
// (what the host learnt about it since, addresses included, is kept). An
// adapter whose GUID is not known keeps the GUID its record has, or gets one
// derived from its name, the same every time. Its TCP/IP registry
// key is made when missing.
base::Error RegisterAdapter(const RegisteredAdapter& adapter);

// The adapter is gone from the host; its registry key stays, as Windows
// leaves it behind.
base::Error UnregisterAdapter(std::uint64_t luid);

}  // namespace tamrel::platform::wintun_standin
