#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/testsupport/scoped_environment.h"
#include "platform/kernel32.h"
#include "platform/tests/drive_root_fixture.h"
#include "platform/winhost/host_state.h"
#include "platform/winsvc.h"

namespace tamrel::platform {
namespace {

using testing::RunInChild;

SERVICE_STATUS Status(DWORD state, DWORD accepted = 0, DWORD checkpoint = 0, DWORD exitCode = ERROR_SUCCESS) {
  return SERVICE_STATUS{.dwServiceType = SERVICE_WIN32_OWN_PROCESS,
                        .dwCurrentState = state,
                        .dwControlsAccepted = accepted,
                        .dwWin32ExitCode = exitCode,
                        .dwServiceSpecificExitCode = 0,
                        .dwCheckPoint = checkpoint,
                        .dwWaitHint = 0};
}

class ServiceStatusProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tamrel-services-ex-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    hostRoot_.emplace(winhost::kHostRootVariable, root_.string());
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override {
    if (service_ != nullptr) {
      EXPECT_TRUE(CloseServiceHandle(service_));
    }
    if (manager_ != nullptr) {
      EXPECT_TRUE(CloseServiceHandle(manager_));
    }
    hostRoot_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void Open(DWORD access = SERVICE_QUERY_STATUS) {
    service_ = OpenServiceW(manager_, u"TamrelTunnel", access);
    ASSERT_NE(service_, nullptr) << GetLastError();
  }

  // The record, or nothing with the last error of the failed query.
  std::optional<SERVICE_STATUS_PROCESS> QueryEx() const {
    SERVICE_STATUS_PROCESS record;
    std::memset(&record, 0xAB, sizeof record);
    DWORD needed = 0xFFFFFFFF;
    if (!QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&record), sizeof record,
                              &needed)) {
      return std::nullopt;
    }
    return record;
  }

  std::filesystem::path root_;
  std::optional<base::testsupport::ScopedEnvironment> hostRoot_;
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(ServiceStatusProcess, RecordIsTheStatusWithTheReportingProcess) {
  static_assert(sizeof(SERVICE_STATUS_PROCESS) == 36);
  ASSERT_TRUE(ReportConsoleServiceStatus(u"TamrelTunnel", Status(SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0)));
  Open();
  std::optional<SERVICE_STATUS_PROCESS> record = QueryEx();
  ASSERT_TRUE(record) << GetLastError();
  EXPECT_EQ(record->dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(record->dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(record->dwControlsAccepted, SERVICE_ACCEPT_STOP);
  EXPECT_EQ(record->dwWin32ExitCode, ERROR_SUCCESS);
  EXPECT_EQ(record->dwProcessId, static_cast<DWORD>(getpid()));
  EXPECT_EQ(record->dwServiceFlags, 0u);

  // Agrees with the plain query on every shared field.
  SERVICE_STATUS plain{};
  ASSERT_TRUE(QueryServiceStatus(service_, &plain));
  EXPECT_EQ(std::memcmp(&plain, &*record, sizeof plain), 0);
}

TEST_F(ServiceStatusProcess, StoppedOrDeadServicesHaveNoProcess) {
  struct Case {
    const char* name;
    SERVICE_STATUS reported;
    DWORD state, exitCode;
  } cases[] = {
      {"stopped", Status(SERVICE_STOPPED, 0, 0, ERROR_SERVICE_SPECIFIC_ERROR), SERVICE_STOPPED,
       ERROR_SERVICE_SPECIFIC_ERROR},
      {"running, reporter died", Status(SERVICE_RUNNING, SERVICE_ACCEPT_STOP), SERVICE_STOPPED, ERROR_PROCESS_ABORTED},
      {"start pending, reporter died", Status(SERVICE_START_PENDING, 0, 2), SERVICE_STOPPED, ERROR_PROCESS_ABORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunInChild([&] { return ReportConsoleServiceStatus(u"TamrelTunnel", c.reported) ? 0 : 1; }), 0);
    if (service_ == nullptr) Open();
    std::optional<SERVICE_STATUS_PROCESS> record = QueryEx();
    ASSERT_TRUE(record) << GetLastError();
    EXPECT_EQ(record->dwCurrentState, c.state);
    EXPECT_EQ(record->dwWin32ExitCode, c.exitCode);
    EXPECT_EQ(record->dwProcessId, 0u);
  }
}

TEST_F(ServiceStatusProcess, RefusesWhatWindowsRefuses) {
  ASSERT_TRUE(ReportConsoleServiceStatus(u"TamrelTunnel", Status(SERVICE_RUNNING)));
  Open();
  SERVICE_STATUS_PROCESS record{};
  DWORD needed = 0;

  EXPECT_FALSE(QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&record),
                                    sizeof record - 1, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, sizeof record);

  EXPECT_FALSE(QueryServiceStatusEx(service_, static_cast<SC_STATUS_TYPE>(1), reinterpret_cast<BYTE*>(&record),
                                    sizeof record, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);

  EXPECT_FALSE(
      QueryServiceStatusEx(manager_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&record), sizeof record, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  SC_HANDLE without_query = OpenServiceW(manager_, u"TamrelTunnel", SC_MANAGER_CONNECT);
  ASSERT_NE(without_query, nullptr);
  EXPECT_FALSE(QueryServiceStatusEx(without_query, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&record),
                                    sizeof record, &needed));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseServiceHandle(without_query));

  std::ofstream(root_ / kServiceRecordFolder / "tamreltunnel.json") << "{\"current_state\":";
  EXPECT_FALSE(QueryEx());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}

}  // namespace
}  // namespace tamrel::platform
