// The user's system parameters as one JSON object per user of the simulated
// host, "<host>/users/<uid>/system_parameters.json"; a missing file or key is
// the Windows default. A change rewrites the record through a temporary file
// renamed over it, keeping the keys it does not know, so readers never see
// half a record.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/kernel32.h"
#include "platform/user32.h"
#include "platform/winhost/host_state.h"

namespace tamrel::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsersFolder = "users";
constexpr const char* kRecordFileName = "system_parameters.json";
constexpr const char* kClientAreaAnimationKey = "client_area_animation";
constexpr bool kClientAreaAnimationDefault = true;

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// The current user's record path; nothing without a simulated host.
std::optional<fs::path> RecordPath() {
  base::Result<std::string> root = winhost::HostRoot();
  if (!root) return std::nullopt;
  return fs::path(*root) / kUsersFolder / std::to_string(getuid()) / kRecordFileName;
}

// The record as a JSON object (empty when there is none), or the error code
// of why it cannot be had.
struct LoadedRecord {
  nlohmann::json values = nlohmann::json::object();
  DWORD error = ERROR_SUCCESS;
};

LoadedRecord LoadRecord(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (errno == ENOENT) return {};
    return {.error = ERROR_ACCESS_DENIED};
  }
  std::ostringstream text;
  text << file.rdbuf();
  nlohmann::json values = nlohmann::json::parse(text.str(), nullptr, false);
  if (!values.is_object()) return {.error = ERROR_INVALID_DATA};
  return {.values = std::move(values)};
}

DWORD SaveRecord(const fs::path& path, const nlohmann::json& values) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return ERROR_ACCESS_DENIED;
  const fs::path temporary = path.string() + ".tmp" + std::to_string(getpid());
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << values.dump();
    if (!file.flush()) return ERROR_ACCESS_DENIED;
  }
  fs::rename(temporary, path, error);
  if (error) {
    fs::remove(temporary, error);
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

BOOL GetFlag(const char* key, bool fallback, PVOID out) {
  if (out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  bool value = fallback;
  if (std::optional<fs::path> path = RecordPath()) {
    LoadedRecord record = LoadRecord(*path);
    if (record.error != ERROR_SUCCESS) return Fail(record.error);
    if (auto found = record.values.find(key); found != record.values.end()) {
      if (!found->is_boolean()) return Fail(ERROR_INVALID_DATA);
      value = found->get<bool>();
    }
  }
  *static_cast<BOOL*>(out) = value ? TRUE : FALSE;
  return TRUE;
}

BOOL SetFlag(const char* key, bool value) {
  std::optional<fs::path> path = RecordPath();
  if (!path) return Fail(ERROR_PATH_NOT_FOUND);
  LoadedRecord record = LoadRecord(*path);
  if (record.error != ERROR_SUCCESS) return Fail(record.error);
  record.values[key] = value;
  if (DWORD error = SaveRecord(*path, record.values); error != ERROR_SUCCESS) return Fail(error);
  return TRUE;
}

}  // namespace

BOOL SystemParametersInfoW(UINT uiAction, UINT /*uiParam*/, PVOID pvParam, UINT /*fWinIni*/) {
  switch (uiAction) {
    case SPI_GETCLIENTAREAANIMATION:
      return GetFlag(kClientAreaAnimationKey, kClientAreaAnimationDefault, pvParam);
    case SPI_SETCLIENTAREAANIMATION:
      return SetFlag(kClientAreaAnimationKey, pvParam != nullptr);
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
}

}  // namespace tamrel::platform
