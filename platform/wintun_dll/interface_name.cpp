#include "platform/wintun_dll/interface_name.h"

#include <cstdint>
#include <cstdio>

namespace tamrel::platform::wintun_standin {

namespace {

constexpr std::size_t kKeptPrefixLen = 6;

bool UsableByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte < 0x7F && c != '/' && c != ':';
}

bool LinuxAccepts(const std::string& name) {
  if (name.empty() || name.size() > kMaxInterfaceNameLen || name == "." || name == "..") return false;
  for (char c : name) {
    if (!UsableByte(c)) return false;
  }
  return true;
}

// 64-bit FNV-1a, folded to 32 bits.
std::uint32_t NameHash(const std::string& name) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

}  // namespace

std::string InterfaceNameFor(const std::string& adapter_name) {
  if (LinuxAccepts(adapter_name)) return adapter_name;
  std::string mapped;
  for (char c : adapter_name) {
    if (mapped.size() == kKeptPrefixLen) break;
    if (UsableByte(c) && c != '.') mapped.push_back(c);
  }
  if (mapped.empty()) mapped = "wintun";
  char suffix[10];
  std::snprintf(suffix, sizeof suffix, "-%08x", NameHash(adapter_name));
  return mapped + suffix;
}

}  // namespace tamrel::platform::wintun_standin
