/*
 * Opens a named adapter, or creates it when opening fails, and wraps the driver's handle in an
 * Adapter that closes it once. Driver functions are looked up at the point of use, and a failed
 * lookup is an ordinary error on most paths. Until an Adapter or Session takes over a raw handle,
 * the function that obtained it has to release it on failure. A null handle_ marks an adapter that
 * is closed or moved from.
 */
#include "wintun/adapter.h"

#include <cstring>

#include "platform/kernel32.h"
#include "platform/utf16.h"
#include "platform/win_error.h"
#include "tun/errors.h"
#include "wintun/errors.h"
#include "wintun/names.h"

namespace tamrel::wintun {

namespace {

constexpr std::string_view kRebootRequiredText = "tamrel/wintun: 驱动已就绪但需重启系统才能使用，请重启后重试";
constexpr std::string_view kSessionRefusedText = "tamrel/wintun: WintunStartSession 失败（容量或设备状态不合法）";

// Builds the value from the highest byte down, so the result does not depend on the machine's byte
// order: bytes 01 02 followed by zeros give (2 << 8) | 1 = 513.
std::uint64_t littleEndian64(const platform::NET_LUID& luid) {
  std::uint8_t bytes[8];
  std::memcpy(bytes, &luid, sizeof bytes);
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

base::Error closeAdapterHandle(AdapterHandle handle) {
  auto close = procCloseAdapter.Get();
  if (!close) return close.error();
  (*close)(handle);
  return {};
}

// Creates the adapter; on failure gives the error that names why.
base::Result<AdapterHandle> createAdapter(const std::u16string& pool, const std::u16string& wide_name,
                                          const std::string& name) {
  platform::GUID guid = GUIDToWindows(DeviceGUID(poolName, name));
  platform::BOOL reboot_required = 0;
  base::Error failure;
  if (auto create = procCreateAdapter.Get()) {
    if (AdapterHandle handle = (*create)(pool.c_str(), wide_name.c_str(), &guid, &reboot_required)) return handle;
    // Read straight after the failed call, because a later Windows call may overwrite the thread's
    // last error.
    failure = platform::LastWinError();
  } else {
    failure = create.error();
  }
  // Checked before the error is classified, so that a needed restart is what the caller hears
  // about. The flag stays 0 when the lookup failed and nothing was called.
  if (reboot_required != 0) return base::Fail(base::WrapText(std::string(kRebootRequiredText), failure));
  auto code = failure.Code(platform::kWindowsErrorCategory).value_or(0);
  return base::Fail(classifyWinError("创建适配器 " + name, static_cast<std::uint32_t>(code)));
}

}  // namespace

Adapter::Adapter(AdapterHandle handle, std::uint64_t luid, std::string name)
    : handle_(handle), luid_(luid), name_(std::move(name)) {}

// The exchange leaves null in the source, so its destructor has nothing to close.
Adapter::Adapter(Adapter&& other) noexcept
    : handle_(other.handle_.exchange(nullptr)), luid_(other.luid_), name_(std::move(other.name_)) {}

Adapter& Adapter::operator=(Adapter&& other) noexcept {
  // Without this check, self-assignment would close the very handle it is meant to keep. For
  // another adapter, Close has to come before the new handle is stored, or the old one would be
  // lost.
  if (this != &other) {
    base::IgnoreError(Close(), "the replaced adapter has no owner left to hear how it closed");
    handle_ = other.handle_.exchange(nullptr);
    luid_ = other.luid_;
    name_ = std::move(other.name_);
  }
  return *this;
}

Adapter::~Adapter() { base::IgnoreError(Close(), "best-effort close of an adapter nobody holds"); }

base::Error Adapter::Close() {
  // Takes the handle out in one step: of several Close calls one gets it, and the others find null
  // and succeed without calling the driver.
  AdapterHandle handle = handle_.exchange(nullptr);
  if (handle == nullptr) return {};
  return closeAdapterHandle(handle);
}

base::Result<std::unique_ptr<Session>> Adapter::StartSession(std::uint32_t capacity) {
  AdapterHandle adapter = handle_.load();
  if (adapter == nullptr) return base::Fail(tun::ErrFileClosed);
  auto start = procStartSession.Get();
  if (!start) return base::Fail(start.error());
  // A capacity of 0 picks the default; other values go to the driver unchanged, and it refuses
  // those it does not accept.
  SessionHandle session = (*start)(adapter, capacity == 0 ? defaultRingCapacity : capacity);
  if (session == nullptr) {
    return base::Fail(base::WrapText(std::string(kSessionRefusedText), platform::LastWinError()));
  }
  // Manual-reset and unsignaled at first: once set, the event stays set and releases every waiter,
  // not just one.
  platform::HANDLE cancel = platform::CreateEventW(nullptr, platform::TRUE, platform::FALSE, nullptr);
  if (cancel == nullptr) {
    // Saved before the session is ended, since that call may change the last error. No Session
    // object exists yet, so the raw handle is ended here.
    base::Error event_error = platform::LastWinError();
    if (auto end = procEndSession.Get()) (*end)(session);
    return base::Fail(base::Wrap(event_error, "tamrel/wintun: 创建会话取消事件失败"));
  }
  return std::make_unique<Session>(session, cancel, name_);
}

base::Result<Adapter> OpenAdapter(std::string_view requested_name) {
  auto name = ValidateAdapterName(requested_name);
  if (!name) return base::Fail(name.error());
  auto pool = platform::UTF16FromString(poolName);
  if (!pool) return base::Fail(base::Wrap(pool.error(), "tamrel/wintun: 编码池名失败"));
  auto wide_name = platform::UTF16FromString(*name);
  if (!wide_name) return base::Fail(base::Wrap(wide_name.error(), "tamrel/wintun: 編碼適配器名失敗"));

  // A failed open, a missing library included, is not reported: creation is
  // tried and reports for both.
  AdapterHandle handle = nullptr;
  // Opening comes first so that an existing adapter of this name is used again; createAdapter runs
  // only when no handle came back.
  if (auto open = procOpenAdapter.Get()) handle = (*open)(pool->c_str(), wide_name->c_str());
  if (handle == nullptr) {
    auto created = createAdapter(*pool, *wide_name, *name);
    if (!created) return base::Fail(created.error());
    handle = *created;
  }

  auto get_luid = procGetAdapterLUID.Get();
  if (!get_luid) {
    // No Adapter owns the handle yet, so returning without this would leave it open.
    base::IgnoreError(closeAdapterHandle(handle), "the missing export is the failure worth reporting");
    return base::Fail(get_luid.error());
  }
  platform::NET_LUID luid{};
  (*get_luid)(handle, &luid);
  return Adapter(handle, littleEndian64(luid), *std::move(name));
}

}  // namespace tamrel::wintun
