#include "cmd/tamrel-winclient/cli/autostart.h"

#include <fmt/format.h>

#include "cmd/tamrel-winclient/updates/qt_update_production.h"
#include "platform/utf16.h"
#include "platform/win_error.h"
#include "platform/winreg.h"

namespace tamrel::winclient {

namespace {

// What a settings dialog or a shortcut may leave around a path.
constexpr std::string_view kPathWrapping = " \t\r\n\"";

std::string_view bareExePath(std::string_view exePath) {
  const std::size_t first = exePath.find_first_not_of(kPathWrapping);
  if (first == std::string_view::npos) return {};
  return exePath.substr(first, exePath.find_last_not_of(kPathWrapping) - first + 1);
}

// Closes the key on every way out; a close failure leaves nothing to undo.
class runKeyHandle {
 public:
  runKeyHandle() = default;
  runKeyHandle(const runKeyHandle&) = delete;
  runKeyHandle& operator=(const runKeyHandle&) = delete;
  ~runKeyHandle() {
    if (key_ != nullptr) platform::RegCloseKey(key_);
  }
  platform::PHKEY out() { return &key_; }
  platform::HKEY get() const { return key_; }

 private:
  platform::HKEY key_ = nullptr;
};

base::Result<std::u16string> wide(std::string_view text) { return platform::UTF16FromString(text); }

}  // namespace

base::Error registryAutostartStore::setRunValue(std::string_view name, std::string_view data) {
  auto runKey = wide(autostartRunKey);
  auto wideName = wide(name);
  auto wideData = wide(data);
  if (!runKey) return runKey.error();
  if (!wideName) return wideName.error();
  if (!wideData) return wideData.error();
  runKeyHandle key;
  platform::LSTATUS status = platform::RegCreateKeyExW(platform::HKEY_CURRENT_USER, runKey->c_str(), 0, nullptr,
                                                       platform::REG_OPTION_NON_VOLATILE, platform::KEY_SET_VALUE,
                                                       nullptr, key.out(), nullptr);
  if (status != platform::ERROR_SUCCESS) return base::Wrap(platform::WinError(status), "autostart: open Run key");
  const auto size = static_cast<platform::DWORD>((wideData->size() + 1) * sizeof(platform::WCHAR));
  status = platform::RegSetValueExW(key.get(), wideName->c_str(), 0, platform::REG_SZ,
                                    reinterpret_cast<const platform::BYTE*>(wideData->c_str()), size);
  if (status != platform::ERROR_SUCCESS) return base::Wrap(platform::WinError(status), "autostart: write Run value");
  return {};
}

base::Error registryAutostartStore::deleteRunValue(std::string_view name) {
  auto runKey = wide(autostartRunKey);
  auto wideName = wide(name);
  if (!runKey) return runKey.error();
  if (!wideName) return wideName.error();
  runKeyHandle key;
  // A Run key that cannot be opened holds no value of ours to remove.
  if (platform::RegOpenKeyExW(platform::HKEY_CURRENT_USER, runKey->c_str(), 0, platform::KEY_SET_VALUE, key.out()) !=
      platform::ERROR_SUCCESS) {
    return {};
  }
  platform::LSTATUS status = platform::RegDeleteValueW(key.get(), wideName->c_str());
  if (status != platform::ERROR_SUCCESS && status != platform::ERROR_FILE_NOT_FOUND) {
    return base::Wrap(platform::WinError(status), "autostart: delete Run value");
  }
  return {};
}

std::string autostartCommand(std::string_view exePath) {
  return fmt::format("\"{}\" --start-minimized -update-check-url {}", bareExePath(exePath),
                     productionUpdateCheckURL());
}

base::Error applyAutostart(autostartStore& store, bool enable, std::string_view exePath) {
  if (!enable) return store.deleteRunValue(autostartValueName);
  if (bareExePath(exePath).empty()) return base::NewError("autostart: exe 路径为空");
  return store.setRunValue(autostartValueName, autostartCommand(exePath));
}

}  // namespace tamrel::winclient
