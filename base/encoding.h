// Hex and Base64 text of byte strings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tamrel::base {

using Bytes = std::vector<std::uint8_t>;

std::string HexEncode(std::span<const std::uint8_t> bytes);
// Accepts upper and lower case; odd length or a non-hex character fails.
Result<Bytes> HexDecode(std::string_view text);

// Standard alphabet with padding (RFC 4648 section 4).
std::string Base64Encode(std::span<const std::uint8_t> bytes);
Result<Bytes> Base64Decode(std::string_view text);

inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tamrel::base
