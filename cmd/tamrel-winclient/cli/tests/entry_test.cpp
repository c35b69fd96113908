// A failure that escapes a mode on the main road: reported as a "panic"
// crash with its secrets scrubbed, then the internal-error line and exit 1.
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/testsupport/file_text.h"
#include "base/testsupport/scoped_environment.h"
#include "bridge/crash_spool.h"
#include "cmd/tamrel-winclient/cli/entry.h"

namespace tamrel::winclient {
namespace {

TEST(ProgramEntry, AnEscapedFailureIsReportedAsAPanicAndEndsWithOne) {
  char pattern[] = "/tmp/tamrel-entry-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  base::testsupport::ScopedEnvironment tmp("TMPDIR", dir.string());

  const guiRunner throwing = [](const guiLaunch&) -> base::Error {
    throw std::runtime_error("window class vanished near 203.0.113.77:8443");
  };
  ::testing::internal::CaptureStderr();
  const int code = runMain("tamrel-winclient", {"-gui", "-report-url", ""}, throwing);
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(code, 1);
  EXPECT_TRUE(err.starts_with("error: ")) << err;
  EXPECT_EQ(err.find("203.0.113.77"), std::string::npos) << "the line shows the failure scrubbed: " << err;
  const std::string spool = base::testsupport::ReadFileText(
      dir / std::string(bridge::crashSpoolDirName) / std::string(bridge::crashSpoolFileName));
  EXPECT_NE(spool.find("\"panic\""), std::string::npos) << spool;
  EXPECT_NE(spool.find("window class vanished"), std::string::npos) << spool;
  EXPECT_EQ(spool.find("203.0.113.77"), std::string::npos) << "the report is scrubbed: " << spool;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace tamrel::winclient
