// Test support for crash reporting: a fresh spool directory per test, the
// process-wide configuration pointed at it, uploads going to a scripted
// endpoint with their pauses recorded instead of slept, and the log lines
// captured. Every upload has ended before the directory goes.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/testsupport/log_capture.h"
#include "bridge/crash_report.h"
#include "base/testsupport/file_text.h"
#include "bridge/crash_spool.h"
#include "bridge/crash_upload.h"
#include "bridge/tests/fake_http_transport.h"

namespace tamrel::bridge::testsupport {

using base::testsupport::ReadFileText;
using base::testsupport::WriteFileText;

class CrashTest : public ::testing::Test {
 protected:
  // Shrunk so that a test of the back-off can tell the pauses apart.
  static constexpr std::chrono::milliseconds backoff{3};

  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tamrel-crash-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    dir_ = (root_ / "spool").string();
    log_.emplace();
    transport_ = std::make_shared<FakeHTTPTransport>();
    CrashUploadOptions options;
    options.retryBackoff = backoff;
    options.timeout = std::chrono::seconds(5);
    options.sleep = [this](std::chrono::nanoseconds pause) {
      std::lock_guard lock(mu_);
      pauses_.push_back(pause);
    };
    options.transport = transport_;
    previousOptions_ = SetCrashUploadOptions(std::move(options));
    InstallCrashHandler(Config());
  }

  void TearDown() override {
    WaitForCrashUploads();
    InstallCrashHandler({});
    SetCrashUploadOptions(std::move(previousOptions_));
    log_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // The configuration every test starts from.
  CrashConfig Config(std::string reportURL = "") const {
    return CrashConfig{.ReportURL = std::move(reportURL),
                       .AppVersion = "app-1",
                       .Platform = "windows",
                       .ClientType = "windows",
                       .UserRef = "user-7",
                       .DeviceRef = "device-9",
                       .SpoolDir = dir_,
                       .scrub = {}};
  }

  std::filesystem::path SpoolPath() const { return std::filesystem::path(dir_) / crashSpoolFileName; }

  std::vector<std::string> SpoolLines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFileText(SpoolPath()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // A spool made of these lines, each ending in a line feed.
  void PlantSpool(const std::vector<std::string>& lines) const {
    std::filesystem::create_directories(dir_);
    std::string content;
    for (const auto& line : lines) content += line + '\n';
    WriteFileText(SpoolPath(), content);
  }

  std::vector<std::string> Logs() const { return log_->Lines(); }
  bool Logged(std::string_view text) const { return log_->Count(text) > 0; }

  std::vector<std::chrono::nanoseconds> Pauses() const {
    std::lock_guard lock(mu_);
    return pauses_;
  }

  std::filesystem::path root_;
  std::string dir_;
  std::shared_ptr<FakeHTTPTransport> transport_;

 private:
  mutable std::mutex mu_;
  std::optional<base::testsupport::LogCapture> log_;
  std::vector<std::chrono::nanoseconds> pauses_;
  CrashUploadOptions previousOptions_;
};

}  // namespace tamrel::bridge::testsupport
