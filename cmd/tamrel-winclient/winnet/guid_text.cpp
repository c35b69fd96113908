#include "cmd/tamrel-winclient/winnet/guid_text.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "base/text.h"

namespace tamrel::winclient {

const base::Error errLegacyAdapterOwnership =
    base::NewError("legacy/unknown adapter ownership; recovery state retained");

namespace {

constexpr std::array<std::size_t, 5> kGroupLengths = {8, 4, 4, 4, 12};

bool groupedHexDigits(std::string_view text) {
  std::size_t at = 0;
  for (std::size_t group = 0; group < kGroupLengths.size(); ++group) {
    if (group > 0) {
      if (at >= text.size() || text[at] != '-') return false;
      ++at;
    }
    for (std::size_t i = 0; i < kGroupLengths[group]; ++i, ++at) {
      if (at >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at]))) return false;
    }
  }
  return at == text.size();
}

}  // namespace

std::string windowsGUIDText(const wintun::GUIDBytes& g) {
  return fmt::format(
      "{{{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}", g[0],
      g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
}

base::Result<wintun::GUIDBytes> unWindowsGUIDText(std::string_view text) {
  std::string_view inner = base::TrimSpace(text);
  while (inner.starts_with('{')) inner.remove_prefix(1);
  while (inner.ends_with('}')) inner.remove_suffix(1);
  inner = base::TrimSpace(inner);
  if (!groupedHexDigits(inner)) return base::Fail(base::NewError("invalid windows guid text"));
  return wintun::ParseGUID(inner);
}

base::Result<std::string> canonicalWinAdapterGUID(std::string_view text) {
  auto guid = unWindowsGUIDText(text);
  if (!guid || std::ranges::all_of(*guid, [](std::uint8_t b) { return b == 0; })) {
    return base::Fail(errLegacyAdapterOwnership);
  }
  return windowsGUIDText(*guid);
}

}  // namespace tamrel::winclient
