// Test support for the member session and sign-in: a fresh state directory
// and data-protection key directory per test, the fake control plane over
// HTTPS with a test authority the clients trust through TAMREL_CA_FILE, and
// the log lines captured.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/testsupport/log_capture.h"
#include "base/testsupport/file_text.h"
#include "base/testsupport/scoped_environment.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "http/client.h"
#include "platform/crypt32.h"
#include "testpeers/http/fake_control_plane.h"
#include "testpeers/stream_certs.h"

namespace tamrel::winclient::testsupport {


using base::testsupport::ReadFileText;
using base::testsupport::WriteFileText;

// The code of the classified error inside err; "" when there is none.
inline std::string classifiedCode(const base::Error& err) {
  const classifiedError* classified = FindClassified(err);
  return classified != nullptr ? classified->Code : "";
}
inline std::string classifiedDetail(const base::Error& err) {
  const classifiedError* classified = FindClassified(err);
  return classified != nullptr ? classified->Detail : "";
}

// A state directory (not made yet) and a key directory of the test's own.
class MemberStateTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tamrel-member-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    keyDirectory_.emplace(platform::kDataProtectionDirectoryVariable, (root_ / "dpapi").string());
  }
  void TearDown() override {
    keyDirectory_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::string StateDir() const { return (root_ / "state").string(); }
  std::filesystem::path SessionFile() const { return root_ / "state" / "member-session.json"; }
  std::filesystem::path TemporaryFile() const { return root_ / "state" / "member-session.json.tmp"; }
  const std::filesystem::path& Root() const { return root_; }

  void WriteSessionFile(std::string_view content) const {
    std::filesystem::create_directories(root_ / "state");
    WriteFileText(SessionFile(), content);
  }

 private:
  std::filesystem::path root_;
  std::optional<base::testsupport::ScopedEnvironment> keyDirectory_;
};

// The control plane over HTTPS on loopback, trusted through TAMREL_CA_FILE
// (the member client names no authority of its own), and every log line.
class MemberControlPlaneTest : public MemberStateTest {
 protected:
  static void SetUpTestSuite() {
    auto made = testpeers::TestCertificates::Make({"127.0.0.1"});
    ASSERT_TRUE(made) << made.error().Message();
    certs_.emplace(std::move(*made));
  }
  static void TearDownTestSuite() { certs_.reset(); }

  void SetUp() override {
    MemberStateTest::SetUp();
    ASSERT_TRUE(certs_);
    trustedCA_.emplace(http::caFileVariable, certs_->CAFile());
    auto started = testpeers::FakeControlPlane::Start(
        {.scheme = testpeers::Scheme::https,
         .tls = testpeers::TLSServerOptions{.certFile = certs_->CertFile(), .keyFile = certs_->KeyFile()}});
    ASSERT_TRUE(started) << started.error().Message();
    fake_ = std::move(*started);
    log_.emplace();
  }
  void TearDown() override {
    log_.reset();
    fake_.reset();
    trustedCA_.reset();
    MemberStateTest::TearDown();
  }

  std::string BaseURL() const { return fake_->BaseURL(); }
  testpeers::FakeControlPlane& Fake() { return *fake_; }

  std::vector<std::string> Logs() const { return log_->Lines(); }

 private:
  static inline std::optional<testpeers::TestCertificates> certs_;
  std::optional<base::testsupport::ScopedEnvironment> trustedCA_;
  std::unique_ptr<testpeers::FakeControlPlane> fake_;
  std::optional<base::testsupport::LogCapture> log_;
};

}  // namespace tamrel::winclient::testsupport
