// The service control calls in the shape of advapi32's: the dispatcher a
// service process starts with, and the status queries of a client such as
// the desktop front end. This host has no service control manager: every
// process is started from a console, so the dispatcher always refuses, and a
// service run from the console reports its statuses with
// ReportConsoleServiceStatus into a record per service that the queries
// read. The records are JSON files in the "services" folder of the simulated
// host ($TAMREL_WINHOST_DIR), each replaced whole.
#pragma once

#include "platform/windows_types.h"

namespace tamrel::platform {

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};

// The process status record of QueryServiceStatusEx (36 bytes).
struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  DWORD dwProcessId;
  DWORD dwServiceFlags;
};

enum SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 };

using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, LPWSTR* argv);
// Gives ERROR_SUCCESS for a control it took, ERROR_CALL_NOT_IMPLEMENTED else.
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD control, DWORD event_type, void* event_data, void* context);

struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;

// A dispatcher table ends with an entry of two nulls.
struct SERVICE_TABLE_ENTRYW {
  LPWSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x00000010;

// dwCurrentState.
inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
inline constexpr DWORD SERVICE_PAUSE_PENDING = 6;
inline constexpr DWORD SERVICE_PAUSED = 7;

// The controls sent to a service's handler.
inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
inline constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;

// dwControlsAccepted.
inline constexpr DWORD SERVICE_ACCEPT_STOP = 0x00000001;
inline constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x00000002;
inline constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x00000004;

// Access rights.
inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;

// Error codes only the service calls give.
inline constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr DWORD ERROR_INVALID_LEVEL = 124;
inline constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
inline constexpr DWORD ERROR_SERVICE_SPECIFIC_ERROR = 1066;
inline constexpr DWORD ERROR_PROCESS_ABORTED = 1067;
inline constexpr DWORD ERROR_SERVICE_NOT_IN_EXE = 1083;

// The folder of the records inside the simulated host's folder.
inline constexpr const char* kServiceRecordFolder = "services";

// Always FALSE with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT: what Windows
// answers a process the service control manager did not start. The table
// is not called.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table);

// For a service's main function, which only a dispatcher calls: as the
// dispatcher never runs one here, always null with ERROR_SERVICE_NOT_IN_EXE,
// and SetServiceStatus, given no handle of a registered service, FALSE with
// ERROR_INVALID_HANDLE.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR name, LPHANDLER_FUNCTION_EX handler, void* context);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);

// The local manager only: machine and database must be null (else
// ERROR_INVALID_PARAMETER). Null with the last error when the simulated
// host's folder is not set (ERROR_PATH_NOT_FOUND).
SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access);

// A handle for the service name (letter case aside) that has reported a
// status; ERROR_SERVICE_DOES_NOT_EXIST when none ever did,
// ERROR_INVALID_NAME for a name that cannot be a service's.
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access);

// The service's last reported status, read anew on every call. A status
// other than stopped whose reporting process has ended reads as stopped
// with ERROR_PROCESS_ABORTED, as the manager marks a service whose process
// died. Needs SERVICE_QUERY_STATUS; ERROR_INVALID_DATA for a damaged record.
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);

// The same status as the process status record, with the reporting
// process's ID while the service is not stopped (0 once it is) and no
// flags: a service here always runs in a process of its own. Only
// SC_STATUS_PROCESS_INFO (else ERROR_INVALID_LEVEL); a buffer smaller than
// the record gives ERROR_INSUFFICIENT_BUFFER with bytes_needed set to its
// size.
BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE info_level, BYTE* buffer, DWORD buffer_size,
                          DWORD* bytes_needed);

// Closes a manager or service handle; ERROR_INVALID_HANDLE for any other.
BOOL CloseServiceHandle(SC_HANDLE handle);

// This host's own entry: writes status as the service name's record, the
// calling process as its reporter, replacing the record whole so that a
// query never reads half of one. ERROR_INVALID_NAME for a name that cannot
// be a service's; ERROR_PATH_NOT_FOUND when the simulated host's folder is
// not set.
BOOL ReportConsoleServiceStatus(LPCWSTR name, const SERVICE_STATUS& status);

}  // namespace tamrel::platform
