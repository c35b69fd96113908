/*
 * Tells a caller whether this PC is ready to connect: whether a named service runs, whether the
 * system directory's Wintun library loads with its entry points, and whether the state directory
 * takes a file. The checks share no state and need no order among themselves. Failure texts are
 * picked by pickText from an English and a Chinese version, except in the directory probe, which
 * passes on Qt's own error string. Service handles and the loaded library are released before each
 * return.
 */
#include "gui/startup_checks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <array>
#include <string>

#include "gui/display_language.h"
#include "gui/host_path.h"
#include "platform/kernel32.h"
#include "platform/loader.h"
#include "platform/winsvc.h"

namespace tamr {
namespace {

namespace win = tamrel::platform;

// The library's whole interface as the tunnel client binds it; a library
// that lacks any of them would fail the first connect instead of here.
constexpr std::array<const char*, 12> kWintunEntryPoints = {
    "WintunCreateAdapter",           "WintunOpenAdapter",          "WintunCloseAdapter",       "WintunGetAdapterLUID",
    "WintunGetRunningDriverVersion", "WintunStartSession",         "WintunEndSession",         "WintunGetReadWaitEvent",
    "WintunReceivePacket",           "WintunReleaseReceivePacket", "WintunAllocateSendPacket", "WintunSendPacket",
};

constexpr char kProbeFileName[] = ".init-probe";

// Its fixed false lets a failing branch set the text and leave in one return statement. A null
// slot drops the text, for callers that want only the yes or no.
bool failWith(QString* message, const QString& text) {
  if (message != nullptr) *message = text;
  return false;
}

}  // namespace

QString helperProgramPath() { return QCoreApplication::applicationDirPath() + "/tamrel-winclient.exe"; }

bool queryServiceRunning(const QString& name, QString* message) {
  win::SC_HANDLE manager = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    return failWith(message, pickText("Cannot query Windows services (OpenSCManager failed, code %1).",
                                      "無法查詢 Windows 服務（OpenSCManager 失敗，碼 %1）。")
                                 .arg(win::GetLastError()));
  }
  const std::u16string service_name = name.toStdU16String();
  win::SC_HANDLE service = win::OpenServiceW(manager, service_name.c_str(), win::SERVICE_QUERY_STATUS);
  if (service == nullptr) {
    // Read before the manager handle is closed, since CloseServiceHandle can set the thread's last
    // error itself and the text would show the wrong code.
    const win::DWORD code = win::GetLastError();
    win::CloseServiceHandle(manager);
    return failWith(message,
                    pickText("Background component is not installed (service query failed, code %1). Reinstall Tamrel.",
                             "後台組件未安裝（服務查詢失敗，碼 %1）。請重新安裝 Tamrel。")
                        .arg(code));
  }
  win::SERVICE_STATUS_PROCESS status{};
  win::DWORD needed = 0;
  const win::BOOL queried = win::QueryServiceStatusEx(service, win::SC_STATUS_PROCESS_INFO,
                                                      reinterpret_cast<win::BYTE*>(&status), sizeof status, &needed);
  // Taken ahead of the two closes for the same reason; it has a meaning only when the query
  // returned FALSE.
  const win::DWORD code = win::GetLastError();
  win::CloseServiceHandle(service);
  win::CloseServiceHandle(manager);
  if (queried == win::FALSE) {
    return failWith(
        message,
        pickText("Background component status query failed (code %1).", "後台組件狀態查詢失敗（碼 %1）。").arg(code));
  }
  // Start pending (2) fails just as stopped (1) does; the number goes into the text, so a stopped
  // service reads "state 1".
  if (status.dwCurrentState == win::SERVICE_RUNNING) return true;
  return failWith(message,
                  pickText("Background component is not running (state %1). Start the Tamrel services or reinstall.",
                           "後台組件未運行（狀態 %1）。請啟動 Tamrel 服務或重新安裝。")
                      .arg(status.dwCurrentState));
}

bool checkWintunLibrary(QString& message) {
  // The flag limits the search to System32, so a wintun.dll beside the program or on the PATH is
  // not picked up.
  win::HMODULE library = win::LoadLibraryExW(u"wintun.dll", nullptr, win::LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) {
    message = pickText("Could not load the system Wintun library (code %1). Reinstall Tamrel.",
                       "無法載入系統 Wintun 程式庫（碼 %1）。請重新安裝 Tamrel。")
                  .arg(win::GetLastError());
    return false;
  }
  for (const char* entry_point : kWintunEntryPoints) {
    if (win::GetProcAddress(library, entry_point) == nullptr) {
      message = pickText("The system Wintun library is missing %1. Reinstall Tamrel.",
                         "系統 Wintun 程式庫缺少 %1。請重新安裝 Tamrel。")
                    .arg(QLatin1String(entry_point));
      win::FreeLibrary(library);
      return false;
    }
  }
  win::FreeLibrary(library);
  return true;
}

QString unverifiedServiceStatusText() {
  return pickText("Could not verify the background service status.", "無法確認後台服務狀態。");
}

std::optional<QString> stateDirectoryProbeError(const QString& state_dir) {
  const QString dir = hostPath(state_dir);
  // Not checked: a folder that could not be made fails the probe below,
  // with the save-file's more telling text.
  QDir().mkpath(dir);
  const QString probe_path = dir + "/" + kProbeFileName;
  // QSaveFile writes a temporary file and renames it on commit: open shows that the folder takes a
  // new file, commit that the final name can be put in place. When open fails, commit is skipped
  // and the error string is open's.
  QSaveFile probe(probe_path);
  if (!probe.open(QIODevice::WriteOnly) || !probe.commit()) return probe.errorString();
  QFile::remove(probe_path);
  return std::nullopt;
}

}  // namespace tamr
