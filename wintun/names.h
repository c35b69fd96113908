// Adapter names and GUIDs: the checked name, the GUID a new adapter asks for
// (derived from the pool and adapter names, so it is the same on every run),
// and GUID text as Windows prints it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/windows_types.h"

namespace tamrel::wintun {

inline constexpr std::size_t maxAdapterNameLen = 64;
inline constexpr std::uint32_t defaultRingCapacity = 8388608;  // 8 MiB
inline constexpr std::string_view poolName = "Tamrel";
inline constexpr std::string_view defaultAdapterName = "Tamrel-TUN";

// A GUID as 16 bytes in text order.
using GUIDBytes = std::array<std::uint8_t, 16>;

// The trimmed name, the default name for an empty one; fails for a name
// longer than maxAdapterNameLen bytes or with a byte outside A-Za-z0-9._-.
base::Result<std::string> ValidateAdapterName(std::string_view name);

// SHA-256 over pool, a zero byte and name; its first 16 bytes with the
// version (5) and variant (10) bits set.
GUIDBytes DeviceGUID(std::string_view pool, std::string_view name);

// 32 hex digits, optionally braced and dashed, to bytes in the text's order
// (not the Windows field layout).
base::Result<GUIDBytes> ParseGUID(std::string_view text);

// The bytes as the memory image of a Windows GUID.
platform::GUID GUIDToWindows(const GUIDBytes& bytes);

}  // namespace tamrel::wintun
