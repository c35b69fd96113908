#include "cmd/tamrel-winclient/winnet/iphlpapi_binding.h"

#include <mutex>

#include "platform/loader.h"

namespace tamrel::winclient {

namespace {

std::mutex load_mu;
platform::HMODULE loaded_module = nullptr;

}  // namespace

void* iphlpapiProcAddress(const char* name) {
  platform::HMODULE module = nullptr;
  {
    std::lock_guard lock(load_mu);
    if (loaded_module == nullptr) {
      // Only the system directory: a copy beside the program could be anyone's.
      loaded_module = platform::LoadLibraryExW(u"iphlpapi.dll", nullptr, platform::LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    module = loaded_module;
  }
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(platform::GetProcAddress(module, name));
}

lazyIphlpapiProc<platform::GetBestRouteFunction> procGetBestIPv4Route{platform::kGetBestRouteName};
lazyIphlpapiProc<platform::ConvertInterfaceLuidToGuidFunction> procConvertInterfaceLUIDToGUID{
    platform::kConvertInterfaceLuidToGuidName};

}  // namespace tamrel::winclient
