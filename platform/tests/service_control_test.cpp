#include "platform/winsvc.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/testsupport/scoped_environment.h"
#include "platform/kernel32.h"
#include "platform/tests/drive_root_fixture.h"
#include "platform/winhost/host_state.h"

namespace tamrel::platform {
namespace {

using testing::RunInChild;

bool operator==(const SERVICE_STATUS& a, const SERVICE_STATUS& b) {
  return a.dwServiceType == b.dwServiceType && a.dwCurrentState == b.dwCurrentState &&
         a.dwControlsAccepted == b.dwControlsAccepted && a.dwWin32ExitCode == b.dwWin32ExitCode &&
         a.dwServiceSpecificExitCode == b.dwServiceSpecificExitCode && a.dwCheckPoint == b.dwCheckPoint &&
         a.dwWaitHint == b.dwWaitHint;
}

SERVICE_STATUS Status(DWORD state, DWORD accepted = 0, DWORD checkpoint = 0, DWORD waitHint = 0,
                      DWORD exitCode = ERROR_SUCCESS, DWORD specific = 0) {
  return SERVICE_STATUS{.dwServiceType = SERVICE_WIN32_OWN_PROCESS,
                        .dwCurrentState = state,
                        .dwControlsAccepted = accepted,
                        .dwWin32ExitCode = exitCode,
                        .dwServiceSpecificExitCode = specific,
                        .dwCheckPoint = checkpoint,
                        .dwWaitHint = waitHint};
}

class ServiceControlStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tamrel-services-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    hostRoot_.emplace(winhost::kHostRootVariable, root_.string());
  }
  void TearDown() override {
    hostRoot_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // The service's status as a client queries it; nothing when any call
  // fails (the last error tells which).
  static std::optional<SERVICE_STATUS> Query(const char16_t* name, DWORD access = SERVICE_QUERY_STATUS) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return std::nullopt;
    std::optional<SERVICE_STATUS> result;
    if (SC_HANDLE service = OpenServiceW(manager, name, access)) {
      SERVICE_STATUS status{};
      if (QueryServiceStatus(service, &status)) result = status;
      const DWORD error = GetLastError();
      EXPECT_TRUE(CloseServiceHandle(service));
      SetLastError(error);
    }
    const DWORD error = GetLastError();
    EXPECT_TRUE(CloseServiceHandle(manager));
    SetLastError(error);
    return result;
  }

  std::filesystem::path RecordFolder() const { return root_ / kServiceRecordFolder; }

  std::filesystem::path root_;
  std::optional<base::testsupport::ScopedEnvironment> hostRoot_;
};

TEST_F(ServiceControlStandIn, DispatcherRefusesAsForAConsoleProcess) {
  static std::atomic<int> calls{0};
  char16_t name[] = u"TamrelTunnel";
  const SERVICE_TABLE_ENTRYW table[] = {{name, [](DWORD, LPWSTR*) { ++calls; }}, {nullptr, nullptr}};
  EXPECT_EQ(StartServiceCtrlDispatcherW(table), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  EXPECT_EQ(calls.load(), 0);

  EXPECT_EQ(RegisterServiceCtrlHandlerExW(name, [](DWORD, DWORD, void*, void*) { return ERROR_SUCCESS; }, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_IN_EXE);
}

TEST_F(ServiceControlStandIn, QueriesReadTheLastReportedStatus) {
  EXPECT_FALSE(Query(u"TamrelTunnel"));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);

  const SERVICE_STATUS sequence[] = {
      Status(SERVICE_START_PENDING),
      Status(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN),
      Status(SERVICE_STOP_PENDING, 0, 1, 5000),
      Status(SERVICE_STOP_PENDING, 0, 2, 5000),
      Status(SERVICE_STOPPED, 0, 0, 0, ERROR_SERVICE_SPECIFIC_ERROR, 1),
  };
  for (const SERVICE_STATUS& reported : sequence) {
    SCOPED_TRACE(reported.dwCurrentState * 10 + reported.dwCheckPoint);
    ASSERT_TRUE(ReportConsoleServiceStatus(u"TamrelTunnel", reported)) << GetLastError();
    std::optional<SERVICE_STATUS> read = Query(u"TamrelTunnel");
    ASSERT_TRUE(read) << GetLastError();
    EXPECT_TRUE(*read == reported);
    // Service names match without regard to letter case.
    std::optional<SERVICE_STATUS> folded = Query(u"TAMRELTUNNEL");
    ASSERT_TRUE(folded) << GetLastError();
    EXPECT_TRUE(*folded == reported);
  }
  // Replaced whole: one record, no temporary left beside it.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(RecordFolder())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"tamreltunnel.json"});
  EXPECT_FALSE(Query(u"OtherService"));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceControlStandIn, ARecordWhoseReporterDiedReadsAsAborted) {
  struct Case {
    const char* name;
    SERVICE_STATUS last, read;
  } cases[] = {
      {"running", Status(SERVICE_RUNNING, SERVICE_ACCEPT_STOP), Status(SERVICE_STOPPED, 0, 0, 0, ERROR_PROCESS_ABORTED)},
      {"stop pending", Status(SERVICE_STOP_PENDING, 0, 3, 5000),
       Status(SERVICE_STOPPED, 0, 0, 0, ERROR_PROCESS_ABORTED)},
      {"stopped", Status(SERVICE_STOPPED, 0, 0, 0, ERROR_SERVICE_SPECIFIC_ERROR, 1),
       Status(SERVICE_STOPPED, 0, 0, 0, ERROR_SERVICE_SPECIFIC_ERROR, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunInChild([&] { return ReportConsoleServiceStatus(u"TamrelTunnel", c.last) ? 0 : 1; }), 0);
    std::optional<SERVICE_STATUS> read = Query(u"TamrelTunnel");
    ASSERT_TRUE(read) << GetLastError();
    EXPECT_TRUE(*read == c.read) << read->dwCurrentState << " " << read->dwWin32ExitCode;
  }
}

TEST_F(ServiceControlStandIn, RefusesWhatWindowsRefuses) {
  ASSERT_TRUE(ReportConsoleServiceStatus(u"TamrelTunnel", Status(SERVICE_RUNNING)));

  const std::u16string tooLong(257, u'a');
  for (const char16_t* name : {u"", u"a/b", u"a\\b", u"..", u"tab\there", tooLong.c_str()}) {
    SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
    EXPECT_FALSE(ReportConsoleServiceStatus(name, Status(SERVICE_RUNNING)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_FALSE(Query(name));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  }

  EXPECT_FALSE(Query(u"TamrelTunnel", SC_MANAGER_CONNECT));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenSCManagerW(u"\\\\elsewhere", nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(CloseServiceHandle(manager));
  EXPECT_FALSE(CloseServiceHandle(manager));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  std::ofstream(RecordFolder() / "tamreltunnel.json") << "{\"current_state\":";
  EXPECT_FALSE(Query(u"TamrelTunnel"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);

  hostRoot_.emplace(winhost::kHostRootVariable, std::nullopt);
  EXPECT_FALSE(ReportConsoleServiceStatus(u"TamrelTunnel", Status(SERVICE_RUNNING)));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(ServiceControlStandIn, AQueryDuringReportsNeverReadsHalfARecord) {
  ASSERT_TRUE(ReportConsoleServiceStatus(u"TamrelTunnel", Status(SERVICE_STOP_PENDING, 0, 1, 5000)));
  std::atomic<bool> failed{false};
  std::jthread reporter([&](std::stop_token stop) {
    for (DWORD checkpoint = 2; !stop.stop_requested(); ++checkpoint) {
      if (!ReportConsoleServiceStatus(u"TamrelTunnel", Status(SERVICE_STOP_PENDING, 0, checkpoint, 5000))) {
        failed = true;
      }
    }
  });
  for (int i = 0; i < 500; ++i) {
    std::optional<SERVICE_STATUS> read = Query(u"TamrelTunnel");
    ASSERT_TRUE(read) << "query " << i << ": " << GetLastError();
    ASSERT_EQ(read->dwCurrentState, SERVICE_STOP_PENDING);
  }
  reporter.request_stop();
  reporter.join();
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace tamrel::platform
