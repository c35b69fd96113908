// The exported functions of the stand-in "wintun.dll", with the argument
// shapes and last-error behaviour that callers of the Windows library rely
// on: a null result means failure and the reason is the thread's last error.

#include <mutex>

#include "platform/kernel32.h"
#include "platform/utf16.h"
#include "platform/wintun_dll/control.h"
#include "platform/wintun_dll/interface_name.h"
#include "platform/wintun_dll/memory_backend.h"
#include "platform/wintun_dll/tun_backend.h"

#define WINTUN_EXPORT extern "C" __attribute__((visibility("default")))

namespace tamrel::platform::wintun_standin {

namespace {

// The version the stand-in driver reports: 0.14.
constexpr DWORD kDriverVersion = 0x0000000E;

class Library final : public Control {
 public:
  AdapterFactory& Factory() {
    std::lock_guard lock(mu_);
    return backend_ == Backend::kMemory ? static_cast<AdapterFactory&>(memory_) : tun_;
  }
  Backend CurrentBackend() {
    std::lock_guard lock(mu_);
    return backend_;
  }
  void CountOpen() {
    std::lock_guard lock(mu_);
    ++calls_.openAdapter;
  }
  void CountCreate(const GUID& guid) {
    std::lock_guard lock(mu_);
    ++calls_.createAdapter;
    calls_.last_requested_guid = guid;
  }
  void CountStartSession(DWORD capacity) {
    std::lock_guard lock(mu_);
    ++calls_.startSession;
    calls_.lastRingCapacity = capacity;
  }

  void UseBackend(Backend backend) override {
    std::lock_guard lock(mu_);
    backend_ = backend;
  }
  void Reset() override {
    memory_.Reset();
    std::lock_guard lock(mu_);
    calls_ = Calls{};
  }
  void SetFaults(const Faults& faults) override { memory_.SetFaults(faults); }
  Calls GetCalls() override {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::uint64_t AddAdapter(const std::string& name) override { return memory_.AddAdapter(name); }
  bool RemoveAdapter(const std::string& name) override { return memory_.RemoveAdapter(name); }
  bool DeliverToSession(std::uint64_t luid, std::vector<std::uint8_t> packet) override {
    return memory_.Deliver(luid, std::move(packet));
  }
  std::vector<std::vector<std::uint8_t>> TakeSent(std::uint64_t luid) override { return memory_.TakeSent(luid); }
  std::string InterfaceName(const std::string& adapter_name) override { return InterfaceNameFor(adapter_name); }
  int TunDescriptor(std::uint64_t luid) override { return tun_.Descriptor(luid); }

 private:
  std::mutex mu_;
  Backend backend_ = Backend::kTun;
  Calls calls_;
  TunBackend tun_;
  MemoryBackend memory_;
};

Library& TheLibrary() {
  static Library library;
  return library;
}

}  // namespace

}  // namespace tamrel::platform::wintun_standin

using namespace tamrel::platform;
using namespace tamrel::platform::wintun_standin;

WINTUN_EXPORT Control* TamrelWintunStandInControl() { return &TheLibrary(); }

WINTUN_EXPORT void* WintunOpenAdapter(LPCWSTR pool, LPCWSTR name) {
  TheLibrary().CountOpen();
  auto pool_text = Utf16ToUtf8(pool);
  auto name_text = Utf16ToUtf8(name);
  if (!pool_text || !name_text || pool_text->empty() || name_text->empty()) {
    return FailWith<void>(ERROR_INVALID_PARAMETER);
  }
  return TheLibrary().Factory().Open(*pool_text, *name_text);
}

WINTUN_EXPORT void* WintunCreateAdapter(LPCWSTR pool, LPCWSTR name, const GUID* requested_guid,
                                        BOOL* reboot_required) {
  TheLibrary().CountCreate(requested_guid ? *requested_guid : GUID{});
  auto pool_text = Utf16ToUtf8(pool);
  auto name_text = Utf16ToUtf8(name);
  if (!pool_text || !name_text || pool_text->empty() || name_text->empty() || requested_guid == nullptr) {
    return FailWith<void>(ERROR_INVALID_PARAMETER);
  }
  return TheLibrary().Factory().Create(*pool_text, *name_text, *requested_guid, reboot_required);
}

WINTUN_EXPORT void WintunCloseAdapter(void* adapter) { delete static_cast<AdapterObject*>(adapter); }

WINTUN_EXPORT void WintunGetAdapterLUID(void* adapter, NET_LUID* luid) {
  if (adapter == nullptr || luid == nullptr) return;
  luid->Value = static_cast<AdapterObject*>(adapter)->Luid();
}

WINTUN_EXPORT DWORD WintunGetRunningDriverVersion() {
  if (TheLibrary().CurrentBackend() == Backend::kTun && !TunBackend::DriverPresent()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return kDriverVersion;
}

WINTUN_EXPORT void* WintunStartSession(void* adapter, DWORD capacity) {
  TheLibrary().CountStartSession(capacity);
  if (adapter == nullptr) return FailWith<void>(ERROR_INVALID_HANDLE);
  return static_cast<AdapterObject*>(adapter)->StartSession(capacity);
}

WINTUN_EXPORT void WintunEndSession(void* session) { delete static_cast<SessionObject*>(session); }

WINTUN_EXPORT HANDLE WintunGetReadWaitEvent(void* session) {
  if (session == nullptr) return FailWith<void>(ERROR_INVALID_HANDLE);
  return static_cast<SessionObject*>(session)->ReadWaitEvent();
}

WINTUN_EXPORT BYTE* WintunReceivePacket(void* session, DWORD* packet_size) {
  if (session == nullptr || packet_size == nullptr) return FailWith<BYTE>(ERROR_INVALID_HANDLE);
  return static_cast<SessionObject*>(session)->Receive(packet_size);
}

WINTUN_EXPORT void WintunReleaseReceivePacket(void* session, const BYTE* packet) {
  if (session == nullptr || packet == nullptr) return;
  static_cast<SessionObject*>(session)->ReleaseReceived(packet);
}

WINTUN_EXPORT BYTE* WintunAllocateSendPacket(void* session, DWORD packet_size) {
  if (session == nullptr) return FailWith<BYTE>(ERROR_INVALID_HANDLE);
  return static_cast<SessionObject*>(session)->AllocateSend(packet_size);
}

WINTUN_EXPORT void WintunSendPacket(void* session, const BYTE* packet) {
  if (session == nullptr || packet == nullptr) return;
  static_cast<SessionObject*>(session)->Send(packet);
}
