// Inside the stand-in "wintun.dll": a Windows adapter keeps the GUID it was
// created with for as long as it exists, whoever opens it later. A TUN
// device keeps it the same way, as its interface alias (IFLA_IFALIAS),
// in the network namespace the device lives in.
#pragma once

#include <optional>
#include <string>

#include "platform/windows_types.h"

namespace tamrel::platform::wintun_standin {

// Whether the alias was set.
bool SetDeviceAlias(unsigned index, const std::string& alias);
// The device's alias; none when it has none or cannot be read.
std::optional<std::string> DeviceAlias(unsigned index);

}  // namespace tamrel::platform::wintun_standin
