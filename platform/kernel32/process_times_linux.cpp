// Process handles: opened on a process ID, read for the process's times,
// closed by CloseHandle through the closer registered here. The creation
// time comes from the process's start, counted in clock ticks after boot,
// and the boot time the kernel reports.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>

#include "platform/kernel32.h"
#include "platform/processthreadsapi.h"

namespace tamrel::platform {

namespace {

// 1601-01-01 to 1970-01-01 in 100 ns units.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;
constexpr std::uint64_t kFileTimeUnitsPerSecond = 10000000ULL;

struct ProcStat {
  std::uint64_t startTicks = 0;  // field 22: clock ticks after boot
  std::uint64_t userTicks = 0;   // field 14
  std::uint64_t kernelTicks = 0; // field 15
};

// /proc/PID/stat; its second field (the command name in parentheses) may
// hold blanks and parentheses, so the fields are counted after the last ")".
std::optional<ProcStat> readProcStat(DWORD pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!file || !std::getline(file, text)) return std::nullopt;
  const std::size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(nameEnd + 1));
  ProcStat stat;
  std::string field;
  for (int number = 3; number <= 22 && fields >> field; ++number) {
    try {
      if (number == 14) stat.userTicks = std::stoull(field);
      if (number == 15) stat.kernelTicks = std::stoull(field);
      if (number == 22) {
        stat.startTicks = std::stoull(field);
        return stat;
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The "btime" line of /proc/stat: the boot time in seconds since 1970.
std::optional<std::uint64_t> bootTimeSeconds() {
  std::ifstream file("/proc/stat");
  std::string key;
  std::uint64_t value = 0;
  while (file >> key) {
    if (key == "btime" && file >> value) return value;
    file.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::nullopt;
}

std::uint64_t ticksAsFileTimeUnits(std::uint64_t ticks) {
  const auto perSecond = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
  return ticks / perSecond * kFileTimeUnitsPerSecond + ticks % perSecond * kFileTimeUnitsPerSecond / perSecond;
}

FILETIME asFileTime(std::uint64_t value) {
  return FILETIME{.dwLowDateTime = static_cast<DWORD>(value), .dwHighDateTime = static_cast<DWORD>(value >> 32)};
}

// What a process handle stands for. The creation time is taken when the
// handle is opened, since the handle, as on Windows, names that process even
// after its ID is reused.
struct ProcessObject {
  DWORD pid = 0;
  DWORD access = 0;
  std::uint64_t startTicks = 0;
  std::uint64_t creation = 0;  // file time
};

// The process handles open, so that a stray or closed handle is told from
// ours without reading the memory it points to.
struct ProcessObjects {
  std::mutex mu;
  std::unordered_map<HANDLE, std::unique_ptr<ProcessObject>> live;
};

ProcessObjects& OpenProcesses() {
  static ProcessObjects* objects = new ProcessObjects;  // used until the process ends
  return *objects;
}

BOOL CloseProcessHandle(HANDLE handle) {
  ProcessObjects& objects = OpenProcesses();
  std::lock_guard lock(objects.mu);
  return objects.live.erase(handle) == 1 ? TRUE : FALSE;
}

}  // namespace

HANDLE OpenProcess(DWORD desired_access, BOOL inherit, DWORD pid) {
  if (inherit) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  std::optional<ProcStat> stat = pid == 0 ? std::nullopt : readProcStat(pid);
  if (!stat) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::optional<std::uint64_t> boot = bootTimeSeconds();
  if (!boot) {
    SetLastError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  static std::once_flag closerRegistered;
  std::call_once(closerRegistered, [] { RegisterHandleCloser(&CloseProcessHandle); });
  auto object = std::make_unique<ProcessObject>(ProcessObject{
      .pid = pid,
      .access = desired_access,
      .startTicks = stat->startTicks,
      .creation = kUnixEpochAsFileTime + *boot * kFileTimeUnitsPerSecond + ticksAsFileTimeUnits(stat->startTicks),
  });
  HANDLE handle = object.get();
  ProcessObjects& objects = OpenProcesses();
  std::lock_guard lock(objects.mu);
  objects.live.emplace(handle, std::move(object));
  return handle;
}

BOOL GetProcessTimes(HANDLE process, FILETIME* creation_time, FILETIME* exit_time, FILETIME* kernel_time,
                     FILETIME* user_time) {
  ProcessObject record;
  {
    ProcessObjects& objects = OpenProcesses();
    std::lock_guard lock(objects.mu);
    auto found = objects.live.find(process);
    if (found == objects.live.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    record = *found->second;
  }
  if (!(record.access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (creation_time == nullptr || exit_time == nullptr || kernel_time == nullptr || user_time == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::optional<ProcStat> now = readProcStat(record.pid);
  const bool sameProcess = now && now->startTicks == record.startTicks;
  *creation_time = asFileTime(record.creation);
  *exit_time = asFileTime(0);
  *kernel_time = asFileTime(sameProcess ? ticksAsFileTimeUnits(now->kernelTicks) : 0);
  *user_time = asFileTime(sameProcess ? ticksAsFileTimeUnits(now->userTicks) : 0);
  return TRUE;
}

}  // namespace tamrel::platform
