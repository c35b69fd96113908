#include "platform/winreg.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/advapi32/registry_hive.h"
#include "platform/utf16.h"

namespace tamrel::platform {

namespace {

using registry::FindKey;
using registry::FindValue;
using registry::Hive;
using registry::HiveName;
using registry::Key;
using registry::ReadHive;
using registry::UpdateHive;

constexpr char16_t kSeparator = u'\\';

// What a handle refers to: a key of a hive by the path it had when it was
// opened (the case it was created with), and the rights it was opened for.
struct OpenKey {
  std::u16string path;
  REGSAM rights = 0;
  HiveName hive = HiveName::kCurrentUser;
};

// Handles are OpenKey blocks; only those listed here are live, so a stale or
// made-up handle is refused instead of followed.
class HandleTable {
 public:
  HKEY Add(OpenKey key) {
    auto* block = new OpenKey(std::move(key));
    std::lock_guard lock(mutex_);
    live_.insert(block);
    return reinterpret_cast<HKEY>(block);
  }
  std::optional<OpenKey> Find(HKEY handle) {
    if (handle == HKEY_CURRENT_USER) return OpenKey{u"", KEY_ALL_ACCESS, HiveName::kCurrentUser};
    if (handle == HKEY_LOCAL_MACHINE) return OpenKey{u"", KEY_ALL_ACCESS, HiveName::kLocalMachine};
    std::lock_guard lock(mutex_);
    auto found = live_.find(reinterpret_cast<OpenKey*>(handle));
    if (found == live_.end()) return std::nullopt;
    return **found;
  }
  bool Remove(HKEY handle) {
    std::lock_guard lock(mutex_);
    auto found = live_.find(reinterpret_cast<OpenKey*>(handle));
    if (found == live_.end()) return false;
    delete *found;
    live_.erase(found);
    return true;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<OpenKey*> live_;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

REGSAM GrantedRights(REGSAM desired) {
  REGSAM rights = desired & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY | GENERIC_ALL | GENERIC_READ | GENERIC_WRITE);
  // The user has every right on its own hive.
  if ((desired & (GENERIC_ALL | MAXIMUM_ALLOWED)) != 0) rights |= KEY_ALL_ACCESS;
  if ((desired & GENERIC_READ) != 0) rights |= KEY_READ;
  if ((desired & GENERIC_WRITE) != 0) rights |= KEY_WRITE;
  return rights & ~MAXIMUM_ALLOWED;
}

// A name as UTF-16 text; null is the empty name.
std::optional<std::u16string> NameOf(LPCWSTR name) {
  if (name == nullptr) return std::u16string();
  if (!Utf16ToUtf8(name)) return std::nullopt;
  return std::u16string(name);
}

std::u16string Join(const std::u16string& parent, std::u16string_view name) {
  return parent.empty() ? std::u16string(name) : parent + kSeparator + std::u16string(name);
}

// The names of sub_key; a leading backslash or an empty name between two is
// refused.
DWORD SplitSubKey(LPCWSTR sub_key, std::vector<std::u16string>& names) {
  auto text = NameOf(sub_key);
  if (!text) return ERROR_INVALID_PARAMETER;
  names.clear();
  if (text->empty()) return ERROR_SUCCESS;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text->find(kSeparator, start);
    std::u16string name = text->substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (name.empty()) return ERROR_BAD_PATHNAME;
    names.push_back(std::move(name));
    if (end == std::u16string::npos) return ERROR_SUCCESS;
    start = end + 1;
  }
}

// The key a handle refers to in hive; the root is made on demand, as it
// always exists.
Key* KeyOf(Hive& hive, const OpenKey& open) {
  if (Key* key = FindKey(hive, open.path)) return key;
  if (!open.path.empty()) return nullptr;
  hive.keys.push_back({u"", {}});
  return &hive.keys.back();
}

// The stored path of parent's sub-key names when the hive has it.
std::optional<std::u16string> ExistingPath(Hive& hive, const std::u16string& parent,
                                           const std::vector<std::u16string>& names) {
  std::u16string path = parent;
  for (const std::u16string& name : names) {
    Key* key = FindKey(hive, Join(path, name));
    if (key == nullptr) return std::nullopt;
    path = key->path;
  }
  return path;
}

LSTATUS Opened(OpenKey key, PHKEY result) {
  *result = Handles().Add(std::move(key));
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM desired, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (options != 0) return ERROR_INVALID_PARAMETER;
  auto parent = Handles().Find(key);
  if (!parent) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> names;
  if (DWORD split = SplitSubKey(sub_key, names); split != ERROR_SUCCESS) return split;
  Hive hive;
  if (DWORD read = ReadHive(parent->hive, hive); read != ERROR_SUCCESS) return read;
  if (!parent->path.empty() && FindKey(hive, parent->path) == nullptr) return ERROR_KEY_DELETED;
  auto path = ExistingPath(hive, parent->path, names);
  if (!path) return ERROR_FILE_NOT_FOUND;
  return Opened({*path, GrantedRights(desired), parent->hive}, result);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR key_class, DWORD options,
                        REGSAM desired, const SECURITY_ATTRIBUTES* security_attributes, PHKEY result,
                        DWORD* disposition) {
  if (result == nullptr || reserved != 0) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (key_class != nullptr || security_attributes != nullptr || options != REG_OPTION_NON_VOLATILE) {
    return ERROR_NOT_SUPPORTED;
  }
  auto parent = Handles().Find(key);
  if (!parent) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> names;
  if (DWORD split = SplitSubKey(sub_key, names); split != ERROR_SUCCESS) return split;

  std::u16string path;
  bool created = false;
  auto create = [&](Hive& hive) -> DWORD {
    if (!parent->path.empty() && FindKey(hive, parent->path) == nullptr) return ERROR_KEY_DELETED;
    path = parent->path;
    for (const std::u16string& name : names) {
      if (Key* existing = FindKey(hive, Join(path, name))) {
        path = existing->path;
        continue;
      }
      if ((parent->rights & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
      path = Join(path, name);
      hive.keys.push_back({path, {}});
      created = true;
    }
    return ERROR_SUCCESS;
  };
  // Opening a key that exists writes nothing.
  Hive current;
  if (DWORD read = ReadHive(parent->hive, current); read != ERROR_SUCCESS) return read;
  if (DWORD found = create(current); found != ERROR_SUCCESS) return found;
  if (created) {
    created = false;
    if (DWORD updated = UpdateHive(parent->hive, create); updated != ERROR_SUCCESS) return updated;
  }
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return Opened({path, GrantedRights(desired), parent->hive}, result);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  if (reserved != 0 || (data == nullptr && size != 0) || size % sizeof(WCHAR) != 0) return ERROR_INVALID_PARAMETER;
  if (type != REG_SZ) return ERROR_NOT_SUPPORTED;
  auto open = Handles().Find(key);
  if (!open) return ERROR_INVALID_HANDLE;
  if ((open->rights & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  auto name = NameOf(value_name);
  if (!name) return ERROR_INVALID_PARAMETER;
  std::u16string text(size / sizeof(WCHAR), u'\0');
  if (size != 0) std::memcpy(text.data(), data, size);
  if (!text.empty() && text.back() == u'\0') text.pop_back();
  if (text.find(u'\0') != std::u16string::npos || !Utf16ToUtf8(text.c_str())) return ERROR_INVALID_PARAMETER;

  return UpdateHive(open->hive, [&](Hive& hive) -> DWORD {
    Key* target = KeyOf(hive, *open);
    if (target == nullptr) return ERROR_KEY_DELETED;
    if (registry::Value* existing = FindValue(*target, *name)) {
      existing->data = text;
    } else {
      target->values.push_back({*name, text});
    }
    return ERROR_SUCCESS;
  });
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR value_name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) {
  if (reserved != nullptr || (data != nullptr && size == nullptr)) return ERROR_INVALID_PARAMETER;
  auto open = Handles().Find(key);
  if (!open) return ERROR_INVALID_HANDLE;
  if ((open->rights & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  auto name = NameOf(value_name);
  if (!name) return ERROR_INVALID_PARAMETER;
  Hive hive;
  if (DWORD read = ReadHive(open->hive, hive); read != ERROR_SUCCESS) return read;
  Key* source = FindKey(hive, open->path);
  if (source == nullptr) return open->path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  const registry::Value* value = FindValue(*source, *name);
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;

  const DWORD needed = static_cast<DWORD>((value->data.size() + 1) * sizeof(WCHAR));
  if (type != nullptr) *type = REG_SZ;
  if (data != nullptr && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr) std::memcpy(data, value->data.c_str(), needed);
  if (size != nullptr) *size = needed;
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR value_name) {
  auto open = Handles().Find(key);
  if (!open) return ERROR_INVALID_HANDLE;
  if ((open->rights & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  auto name = NameOf(value_name);
  if (!name) return ERROR_INVALID_PARAMETER;
  // Looked up first so that deleting a missing value rewrites nothing.
  Hive current;
  if (DWORD read = ReadHive(open->hive, current); read != ERROR_SUCCESS) return read;
  auto remove = [&](Hive& hive) -> DWORD {
    Key* target = FindKey(hive, open->path);
    if (target == nullptr) return open->path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    auto found = std::find_if(target->values.begin(), target->values.end(),
                              [&](const registry::Value& value) { return registry::SameName(value.name, *name); });
    if (found == target->values.end()) return ERROR_FILE_NOT_FOUND;
    target->values.erase(found);
    return ERROR_SUCCESS;
  };
  if (DWORD present = remove(current); present != ERROR_SUCCESS) return present;
  return UpdateHive(open->hive, remove);
}

LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  return Handles().Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // namespace tamrel::platform
