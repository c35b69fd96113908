// The service control calls over the simulated host's records: one JSON
// file per service in "<TAMREL_WINHOST_DIR>/services", named by the service
// name in lower case (names match without regard to letter case), written
// to a temporary file beside it and renamed over it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/kernel32.h"
#include "platform/processthreadsapi.h"
#include "platform/utf16.h"
#include "platform/winhost/host_state.h"
#include "platform/winsvc.h"

namespace tamrel::platform {

struct SC_HANDLE__ {
  bool manager = false;
  DWORD access = 0;
  std::string recordPath{};  // a service handle's record
};

namespace {

// Windows limits a service name to 256 characters.
constexpr std::size_t kMaxServiceNameLength = 256;
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

std::mutex handlesMu;
std::unordered_set<SC_HANDLE> openHandles;

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

SC_HANDLE FailHandle(DWORD code) {
  SetLastError(code);
  return nullptr;
}

SC_HANDLE Track(SC_HANDLE__ handle) {
  auto* made = new SC_HANDLE__(std::move(handle));
  std::lock_guard lock(handlesMu);
  openHandles.insert(made);
  return made;
}

bool Tracked(SC_HANDLE handle) {
  std::lock_guard lock(handlesMu);
  return openHandles.contains(handle);
}

DWORD FromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_ACCESS_DENIED;
  }
}

// The record's file name for a service name, or nothing for a name no
// service can have: empty, too long, with a slash, backslash or control
// character, or one a file name cannot be.
std::optional<std::string> RecordFileName(LPCWSTR name) {
  std::optional<std::string> text = Utf16ToUtf8(name);
  if (!text || text->empty() || std::u16string_view(name).size() > kMaxServiceNameLength) return std::nullopt;
  if (*text == "." || *text == "..") return std::nullopt;
  for (char& c : *text) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return *text + ".json";
}

std::optional<std::string> RecordFolder() {
  base::Result<std::string> root = winhost::HostRoot();
  if (!root) return std::nullopt;
  return *root + "/" + kServiceRecordFolder;
}

// The creation time of a live process as one number; nothing once it has
// ended (or its ID was never in use).
std::optional<std::uint64_t> ProcessCreated(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  const BOOL read = GetProcessTimes(process, &created, &exited, &kernel, &user);
  CloseHandle(process);
  if (read == FALSE) return std::nullopt;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::string EncodeRecord(std::string_view name, const SERVICE_STATUS& status) {
  const auto pid = static_cast<DWORD>(getpid());
  nlohmann::ordered_json record = {
      {"name", name},
      {"service_type", status.dwServiceType},
      {"current_state", status.dwCurrentState},
      {"controls_accepted", status.dwControlsAccepted},
      {"win32_exit_code", status.dwWin32ExitCode},
      {"service_specific_exit_code", status.dwServiceSpecificExitCode},
      {"check_point", status.dwCheckPoint},
      {"wait_hint", status.dwWaitHint},
      {"process_id", pid},
      {"process_created", ProcessCreated(pid).value_or(0)},
  };
  return record.dump();
}

struct Record {
  SERVICE_STATUS status{};
  DWORD processID = 0;
  std::uint64_t processCreated = 0;
};

std::optional<Record> DecodeRecord(std::string_view text) {
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  try {
    Record record;
    record.status = SERVICE_STATUS{
        .dwServiceType = json.at("service_type").get<DWORD>(),
        .dwCurrentState = json.at("current_state").get<DWORD>(),
        .dwControlsAccepted = json.at("controls_accepted").get<DWORD>(),
        .dwWin32ExitCode = json.at("win32_exit_code").get<DWORD>(),
        .dwServiceSpecificExitCode = json.at("service_specific_exit_code").get<DWORD>(),
        .dwCheckPoint = json.at("check_point").get<DWORD>(),
        .dwWaitHint = json.at("wait_hint").get<DWORD>(),
    };
    record.processID = json.at("process_id").get<DWORD>();
    record.processCreated = json.at("process_created").get<std::uint64_t>();
    return record;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// The record's bytes; ERROR_SERVICE_DOES_NOT_EXIST when the service never
// reported.
std::optional<std::string> ReadRecord(const std::string& path, DWORD& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : FromErrno(errno);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxRecordBytes) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  const int readErr = errno;
  close(fd);
  if (got < 0) {
    error = FromErrno(readErr);
    return std::nullopt;
  }
  if (text.size() > kMaxRecordBytes) {
    error = ERROR_INVALID_DATA;
    return std::nullopt;
  }
  return text;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

}  // namespace

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW*) {
  return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR, LPHANDLER_FUNCTION_EX, void*) {
  SetLastError(ERROR_SERVICE_NOT_IN_EXE);
  return nullptr;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE, const SERVICE_STATUS*) { return Fail(ERROR_INVALID_HANDLE); }

SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access) {
  if (machine != nullptr || database != nullptr) return FailHandle(ERROR_INVALID_PARAMETER);
  if (!RecordFolder()) return FailHandle(ERROR_PATH_NOT_FOUND);
  return Track(SC_HANDLE__{.manager = true, .access = access});
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access) {
  if (manager == nullptr || !Tracked(manager) || !manager->manager) return FailHandle(ERROR_INVALID_HANDLE);
  std::optional<std::string> file = RecordFileName(name);
  if (!file) return FailHandle(ERROR_INVALID_NAME);
  std::optional<std::string> folder = RecordFolder();
  if (!folder) return FailHandle(ERROR_PATH_NOT_FOUND);
  const std::string path = *folder + "/" + *file;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return FailHandle(errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : FromErrno(errno));
  return Track(SC_HANDLE__{.manager = false, .access = access, .recordPath = path});
}

namespace {

std::nullopt_t FailQuery(DWORD code) {
  SetLastError(code);
  return std::nullopt;
}

// The status a query reads, with the reporter's process ID while it runs;
// nothing with the last error set when the query fails.
std::optional<std::pair<SERVICE_STATUS, DWORD>> QueryRecord(SC_HANDLE service) {
  if (service == nullptr || !Tracked(service) || service->manager) return FailQuery(ERROR_INVALID_HANDLE);
  if ((service->access & SERVICE_QUERY_STATUS) == 0) return FailQuery(ERROR_ACCESS_DENIED);
  DWORD error = ERROR_SUCCESS;
  std::optional<std::string> text = ReadRecord(service->recordPath, error);
  if (!text) return FailQuery(error);
  std::optional<Record> record = DecodeRecord(*text);
  if (!record) return FailQuery(ERROR_INVALID_DATA);
  if (record->status.dwCurrentState == SERVICE_STOPPED) return std::pair{record->status, DWORD{0}};
  // A process that ended without reporting stopped was killed or crashed.
  if (ProcessCreated(record->processID) != record->processCreated) {
    return std::pair{SERVICE_STATUS{.dwServiceType = record->status.dwServiceType,
                                    .dwCurrentState = SERVICE_STOPPED,
                                    .dwControlsAccepted = 0,
                                    .dwWin32ExitCode = ERROR_PROCESS_ABORTED,
                                    .dwServiceSpecificExitCode = 0,
                                    .dwCheckPoint = 0,
                                    .dwWaitHint = 0},
                     DWORD{0}};
  }
  return std::pair{record->status, record->processID};
}

}  // namespace

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  if (service != nullptr && Tracked(service) && !service->manager && status == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  auto queried = QueryRecord(service);
  if (!queried) return FALSE;
  *status = queried->first;
  return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE info_level, BYTE* buffer, DWORD buffer_size,
                          DWORD* bytes_needed) {
  if (service == nullptr || !Tracked(service) || service->manager) return Fail(ERROR_INVALID_HANDLE);
  if (info_level != SC_STATUS_PROCESS_INFO) return Fail(ERROR_INVALID_LEVEL);
  if (bytes_needed == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (buffer == nullptr || buffer_size < sizeof(SERVICE_STATUS_PROCESS)) {
    *bytes_needed = sizeof(SERVICE_STATUS_PROCESS);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  auto queried = QueryRecord(service);
  if (!queried) return FALSE;
  const SERVICE_STATUS& status = queried->first;
  const SERVICE_STATUS_PROCESS record{.dwServiceType = status.dwServiceType,
                                      .dwCurrentState = status.dwCurrentState,
                                      .dwControlsAccepted = status.dwControlsAccepted,
                                      .dwWin32ExitCode = status.dwWin32ExitCode,
                                      .dwServiceSpecificExitCode = status.dwServiceSpecificExitCode,
                                      .dwCheckPoint = status.dwCheckPoint,
                                      .dwWaitHint = status.dwWaitHint,
                                      .dwProcessId = queried->second,
                                      .dwServiceFlags = 0};
  std::memcpy(buffer, &record, sizeof record);
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  {
    std::lock_guard lock(handlesMu);
    if (handle == nullptr || openHandles.erase(handle) == 0) return Fail(ERROR_INVALID_HANDLE);
  }
  delete handle;
  return TRUE;
}

BOOL ReportConsoleServiceStatus(LPCWSTR name, const SERVICE_STATUS& status) {
  std::optional<std::string> file = RecordFileName(name);
  if (!file) return Fail(ERROR_INVALID_NAME);
  std::optional<std::string> folder = RecordFolder();
  if (!folder) return Fail(ERROR_PATH_NOT_FOUND);
  if (mkdir(folder->c_str(), 0755) != 0 && errno != EEXIST) return Fail(FromErrno(errno));

  const std::string path = *folder + "/" + *file;
  std::string temporary = path + ".tmp-XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Fail(FromErrno(errno));
  // The front end queries as another user than the service.
  int err = 0;
  if (fchmod(fd, 0644) != 0 || !WriteAll(fd, EncodeRecord(*Utf16ToUtf8(name), status))) err = errno != 0 ? errno : EIO;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(temporary.c_str(), path.c_str()) != 0) err = errno;
  if (err == 0) return TRUE;
  unlink(temporary.c_str());
  return Fail(FromErrno(err));
}

}  // namespace tamrel::platform
