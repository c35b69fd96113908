#include "platform/wintun_dll/host_registration.h"

#include <cstdio>

#include "platform/winhost/host_state.h"

namespace tamrel::platform::wintun_standin {

namespace {

using winhost::HostState;

// A version-4-shaped GUID from two FNV-1a hashes of the adapter name, so an
// adapter opened by a process that did not create it always shows the same
// GUID.
GUID GUIDFromName(const std::string& name) {
  auto hash = [&](std::uint64_t seed) {
    std::uint64_t h = seed;
    for (char c : name) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ULL;
    }
    return h;
  };
  const std::uint64_t high = hash(0xcbf29ce484222325ULL), low = hash(0x84222325cbf29ce4ULL);
  GUID guid{};
  guid.Data1 = static_cast<std::uint32_t>(high >> 32);
  guid.Data2 = static_cast<std::uint16_t>(high >> 16);
  guid.Data3 = static_cast<std::uint16_t>((high & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
  guid.Data4[0] = static_cast<std::uint8_t>((guid.Data4[0] & 0x3F) | 0x80);
  return guid;
}

}  // namespace

bool HostConfigured() { return winhost::HostRoot().has_value(); }

std::string WindowsGUIDText(const GUID& guid) {
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

base::Error RegisterAdapter(const RegisteredAdapter& adapter) {
  return winhost::UpdateHostState([&](HostState& state) -> base::Error {
    winhost::Adapter* record = winhost::AdapterByLuid(state, adapter.luid);
    std::string guid;
    if (adapter.guid) {
      guid = *adapter.guid;
    } else if (record != nullptr && !record->Guid.empty()) {
      guid = record->Guid;
    } else {
      guid = WindowsGUIDText(GUIDFromName(adapter.name));
    }
    // A record of another device under this name is stale: one name, one adapter.
    std::erase_if(state.Adapters, [&](const winhost::Adapter& other) {
      return other.Name == adapter.name && other.Luid != adapter.luid;
    });
    record = winhost::AdapterByLuid(state, adapter.luid);
    if (record == nullptr) {
      state.Adapters.emplace_back();
      record = &state.Adapters.back();
      record->Luid = adapter.luid;
      record->Mac = "";
    }
    record->Index = adapter.index;
    record->Guid = guid;
    record->Name = adapter.name;
    record->LinuxName = adapter.linuxName;
    if (winhost::RegistryKeyByGuid(state, guid) == nullptr) state.Registry.push_back({guid, ""});
    return {};
  });
}

base::Error UnregisterAdapter(std::uint64_t luid) {
  return winhost::UpdateHostState([&](HostState& state) -> base::Error {
    std::erase_if(state.Adapters, [&](const winhost::Adapter& a) { return a.Luid == luid; });
    return {};
  });
}

}  // namespace tamrel::platform::wintun_standin
