#include "wintun/library.h"

#include <mutex>

#include "platform/loader.h"
#include "platform/win_error.h"
#include "wintun/errors.h"

namespace tamrel::wintun {

namespace {

constexpr const char16_t* kLibraryName = u"wintun.dll";

std::mutex load_mu;
platform::HMODULE loaded_module = nullptr;

base::Result<platform::HMODULE> loadLibrary() {
  std::lock_guard lock(load_mu);
  if (loaded_module == nullptr) {
    // Only the system directory: a copy beside the program or on a search
    // path could be anyone's.
    loaded_module = platform::LoadLibraryExW(kLibraryName, nullptr, platform::LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (loaded_module == nullptr) return base::Fail(platform::LastWinError());
  }
  return loaded_module;
}

}  // namespace

base::Result<void*> procAddress(const char* name) {
  auto module = loadLibrary();
  if (!module) return base::Fail(errDLLUnavailable(name, module.error()));
  void* address = platform::GetProcAddress(*module, name);
  if (address == nullptr) return base::Fail(errDLLUnavailable(name, platform::LastWinError()));
  return address;
}

lazyProc<OpenAdapterFunc> procOpenAdapter{"WintunOpenAdapter"};
lazyProc<CreateAdapterFunc> procCreateAdapter{"WintunCreateAdapter"};
lazyProc<CloseAdapterFunc> procCloseAdapter{"WintunCloseAdapter"};
lazyProc<GetAdapterLUIDFunc> procGetAdapterLUID{"WintunGetAdapterLUID"};
lazyProc<StartSessionFunc> procStartSession{"WintunStartSession"};
lazyProc<EndSessionFunc> procEndSession{"WintunEndSession"};
lazyProc<GetReadWaitEventFunc> procGetReadWaitEvent{"WintunGetReadWaitEvent"};
lazyProc<ReceivePacketFunc> procReceivePacket{"WintunReceivePacket"};
lazyProc<ReleaseReceivePacketFunc> procReleaseReceivePacket{"WintunReleaseReceivePacket"};
lazyProc<AllocateSendPacketFunc> procAllocateSendPacket{"WintunAllocateSendPacket"};
lazyProc<SendPacketFunc> procSendPacket{"WintunSendPacket"};

}  // namespace tamrel::wintun
