// The binding of the Wintun driver library: "wintun.dll" is loaded from the
// system directory only, at the first call that needs it, and each function
// is looked up by name at its first use. Once loaded the library stays loaded
// for the life of the process; a failed load is tried again by the next call,
// so a library installed meanwhile is found.
#pragma once

#include <atomic>

#include "base/error.h"
#include "platform/windows_types.h"

namespace tamrel::wintun {

using AdapterHandle = void*;
using SessionHandle = void*;

// The library's functions, in the argument shapes it exports.
using OpenAdapterFunc = AdapterHandle (*)(platform::LPCWSTR pool, platform::LPCWSTR name);
using CreateAdapterFunc = AdapterHandle (*)(platform::LPCWSTR pool, platform::LPCWSTR name,
                                            const platform::GUID* requested_guid, platform::BOOL* reboot_required);
using CloseAdapterFunc = void (*)(AdapterHandle adapter);
using GetAdapterLUIDFunc = void (*)(AdapterHandle adapter, platform::NET_LUID* luid);
using StartSessionFunc = SessionHandle (*)(AdapterHandle adapter, platform::DWORD capacity);
using EndSessionFunc = void (*)(SessionHandle session);
using GetReadWaitEventFunc = platform::HANDLE (*)(SessionHandle session);
using ReceivePacketFunc = platform::BYTE* (*)(SessionHandle session, platform::DWORD* packet_size);
using ReleaseReceivePacketFunc = void (*)(SessionHandle session, const platform::BYTE* packet);
using AllocateSendPacketFunc = platform::BYTE* (*)(SessionHandle session, platform::DWORD packet_size);
using SendPacketFunc = void (*)(SessionHandle session, const platform::BYTE* packet);

// The address of a function of the library, loading the library first if
// needed; errDLLUnavailable when the library or the function is missing.
base::Result<void*> procAddress(const char* name);

// One function of the library, looked up at its first use and kept.
template <typename Func>
class lazyProc {
 public:
  explicit constexpr lazyProc(const char* name) : name_(name) {}

  const char* Name() const { return name_; }

  base::Result<Func> Get() {
    if (void* known = address_.load(std::memory_order_acquire)) return reinterpret_cast<Func>(known);
    auto address = procAddress(name_);
    if (!address) return base::Fail(address.error());
    address_.store(*address, std::memory_order_release);
    return reinterpret_cast<Func>(*address);
  }

 private:
  const char* const name_;
  std::atomic<void*> address_{nullptr};
};

extern lazyProc<OpenAdapterFunc> procOpenAdapter;
extern lazyProc<CreateAdapterFunc> procCreateAdapter;
extern lazyProc<CloseAdapterFunc> procCloseAdapter;
extern lazyProc<GetAdapterLUIDFunc> procGetAdapterLUID;
extern lazyProc<StartSessionFunc> procStartSession;
extern lazyProc<EndSessionFunc> procEndSession;
extern lazyProc<GetReadWaitEventFunc> procGetReadWaitEvent;
extern lazyProc<ReceivePacketFunc> procReceivePacket;
extern lazyProc<ReleaseReceivePacketFunc> procReleaseReceivePacket;
extern lazyProc<AllocateSendPacketFunc> procAllocateSendPacket;
extern lazyProc<SendPacketFunc> procSendPacket;

}  // namespace tamrel::wintun
