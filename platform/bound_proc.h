// A function of a system library bound by name at its first call, as a
// program that has no import library for it binds it: LoadLibraryExW from
// the system directory, then GetProcAddress. Declare one per function with
// the function's own type from the library's header:
//   inline BoundProc<decltype(win32::CreateWindowExW)> createWindowEx{u"user32.dll", "CreateWindowExW"};
// A library or function that cannot be found makes the call give the
// function type's zero result with the loader's last error set.
#pragma once

#include <mutex>
#include <type_traits>

#include "platform/kernel32.h"
#include "platform/loader.h"

namespace tamrel::platform {

template <typename Fn>
class BoundProc;

template <typename R, typename... Args>
class BoundProc<R(Args...)> {
 public:
  using Pointer = R (*)(Args...);

  constexpr BoundProc(const char16_t* library, const char* name) : library_(library), name_(name) {}

  // The bound function, or null when it cannot be found (last error set).
  Pointer get() const {
    // call_once publishes what the binding wrote to every caller after it.
    std::call_once(once_, [this] {
      HMODULE module = LoadLibraryExW(library_, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
      if (module != nullptr) address_ = reinterpret_cast<Pointer>(GetProcAddress(module, name_));
      if (address_ == nullptr) error_ = GetLastError();
    });
    if (address_ == nullptr) SetLastError(error_);
    return address_;
  }

  R operator()(Args... args) const {
    Pointer p = get();
    if (p == nullptr) {
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return R{};
      }
    }
    return p(args...);
  }

 private:
  const char16_t* library_;
  const char* name_;
  mutable std::once_flag once_;
  mutable Pointer address_ = nullptr;
  mutable DWORD error_ = ERROR_PROC_NOT_FOUND;
};

}  // namespace tamrel::platform
