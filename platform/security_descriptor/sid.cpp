#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "platform/security_descriptor.h"

namespace tamrel::platform {

namespace {

constexpr std::uint64_t kMaxAuthority = (std::uint64_t{1} << 48) - 1;

struct SidAlias {
  std::string_view name;
  const Sid* sid;
};

const SidAlias kAliases[] = {
    {"SY", &kSystemSid},
    {"BA", &kAdministratorsSid},
    {"BU", &kUsersSid},
    {"WD", &kEveryoneSid},
};

template <typename T>
std::optional<T> ParseDecimal(std::string_view text) {
  T value{};
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Sid> ParseSid(std::string_view text, bool allow_alias) {
  if (allow_alias) {
    for (const SidAlias& alias : kAliases) {
      if (text == alias.name) return *alias.sid;
    }
  }
  if (!text.starts_with("S-1-")) return std::nullopt;
  text.remove_prefix(4);
  Sid sid;
  bool first = true;
  while (true) {
    std::size_t dash = text.find('-');
    std::string_view part = text.substr(0, dash);
    if (first) {
      auto authority = ParseDecimal<std::uint64_t>(part);
      if (!authority || *authority > kMaxAuthority) return std::nullopt;
      sid.authority = *authority;
      first = false;
    } else {
      auto sub = ParseDecimal<DWORD>(part);
      if (!sub || sid.subAuthorities.size() == SID_MAX_SUB_AUTHORITIES) return std::nullopt;
      sid.subAuthorities.push_back(*sub);
    }
    if (dash == std::string_view::npos) break;
    text.remove_prefix(dash + 1);
  }
  if (sid.subAuthorities.empty()) return std::nullopt;
  return sid;
}

std::string SidText(const Sid& sid) {
  std::string text = fmt::format("S-1-{}", sid.authority);
  for (DWORD sub : sid.subAuthorities) text += fmt::format("-{}", sub);
  return text;
}

std::string SddlSidText(const Sid& sid) {
  for (const SidAlias& alias : kAliases) {
    if (*alias.sid == sid) return std::string(alias.name);
  }
  return SidText(sid);
}

std::vector<BYTE> SidBytes(const Sid& sid) {
  std::vector<BYTE> bytes(8 + 4 * sid.subAuthorities.size());
  bytes[0] = SID_REVISION;
  bytes[1] = static_cast<BYTE>(sid.subAuthorities.size());
  // The authority is big-endian, the sub-authorities little-endian.
  for (int i = 0; i < 6; ++i) bytes[2 + i] = static_cast<BYTE>(sid.authority >> (8 * (5 - i)));
  for (std::size_t i = 0; i < sid.subAuthorities.size(); ++i) {
    DWORD sub = sid.subAuthorities[i];
    for (int k = 0; k < 4; ++k) bytes[8 + 4 * i + k] = static_cast<BYTE>(sub >> (8 * k));
  }
  return bytes;
}

std::optional<Sid> SidFromBytes(const void* memory, std::size_t max_size) {
  if (memory == nullptr || max_size < 8) return std::nullopt;
  const auto* bytes = static_cast<const BYTE*>(memory);
  std::size_t count = bytes[1];
  if (bytes[0] != SID_REVISION || count == 0 || count > SID_MAX_SUB_AUTHORITIES || max_size < 8 + 4 * count) {
    return std::nullopt;
  }
  Sid sid;
  for (int i = 0; i < 6; ++i) sid.authority = (sid.authority << 8) | bytes[2 + i];
  for (std::size_t i = 0; i < count; ++i) {
    DWORD sub = 0;
    for (int k = 3; k >= 0; --k) sub = (sub << 8) | bytes[8 + 4 * i + k];
    sid.subAuthorities.push_back(sub);
  }
  return sid;
}

}  // namespace tamrel::platform
