// The IP Helper functions, bound by name from the system directory's
// "iphlpapi.dll" at their first use. A function not found is looked for
// again at the next call.
#pragma once

#include <atomic>

#include "platform/iphlpapi.h"

namespace tamrel::winclient {

// The address of an exported function of the library; null when the library
// or the function cannot be found.
void* iphlpapiProcAddress(const char* name);

template <typename Func>
class lazyIphlpapiProc {
 public:
  explicit constexpr lazyIphlpapiProc(const char* name) : name_(name) {}

  // Null when unavailable.
  Func Get() {
    void* address = address_.load(std::memory_order_acquire);
    if (address == nullptr) {
      address = iphlpapiProcAddress(name_);
      address_.store(address, std::memory_order_release);
    }
    return reinterpret_cast<Func>(address);
  }

 private:
  const char* const name_;
  std::atomic<void*> address_{nullptr};
};

extern lazyIphlpapiProc<platform::GetBestRouteFunction> procGetBestIPv4Route;
extern lazyIphlpapiProc<platform::ConvertInterfaceLuidToGuidFunction> procConvertInterfaceLUIDToGUID;

}  // namespace tamrel::winclient
