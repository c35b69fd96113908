// Test support for the update code: a signing key pair made for the run,
// installers signed with it, the production control plane replaced by the
// scripted HTTPS server (trusted through TAMREL_CA_FILE), and a drive root
// of the test's own with the user's local application data on drive C.
#pragma once

#include <stdlib.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/testsupport/file_text.h"
#include "base/testsupport/scoped_environment.h"
#include "bridge/update_check.h"
#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "http/client.h"
#include "platform/drive_paths.h"
#include "testpeers/http/scripted_server.h"
#include "testpeers/stream_certs.h"

namespace tamrel::winclient::testsupport {

using base::testsupport::ReadFileText;
using base::testsupport::WriteFileText;

// A reply of the update check with the fields tests look at.
inline bridge::UpdateInfo updateReply(bool available, std::string latest, std::string url = "", std::string sha = "",
                                      std::string signature = "", bool force = false) {
  // Notes keeps its default here; a test that needs it sets it on the returned reply, as the offer
  // test does.
  bridge::UpdateInfo info;
  info.UpdateAvailable = available;
  info.LatestVersion = std::move(latest);
  info.URL = std::move(url);
  info.Sha256 = std::move(sha);
  info.Signature = std::move(signature);
  info.Force = force;
  return info;
}

// An Ed25519 key pair of this run only.
class signingKey {
 public:
  // Makes a new pair in memory each time. Any failure aborts the whole test program, so an object
  // that exists always holds a usable key.
  signingKey() {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* made = nullptr;
    // The || chain stops at the first failing step, so key generation never runs on a null or
    // uninitialised context. EVP_PKEY_keygen allocates the key because made starts out null.
    if (context == nullptr || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &made) != 1) std::abort();
    EVP_PKEY_CTX_free(context);
    key_.reset(made);
  }

  // Base64 of the DER SubjectPublicKeyInfo.
  std::string PublicKey() const {
    unsigned char* der = nullptr;
    // Called with a null pointer, i2d_PUBKEY allocates the buffer itself and returns its length;
    // that buffer is owned here and must go back through OPENSSL_free.
    int length = i2d_PUBKEY(key_.get(), &der);
    std::string text = base::Base64Encode({der, static_cast<std::size_t>(length)});
    OPENSSL_free(der);
    return text;
  }

  // Base64 of the raw signature over the message bytes as given; the result verifies against
  // PublicKey() of the same object only.
  std::string Sign(std::string_view message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // An Ed25519 signature is 64 bytes long, so the buffer needs no size query first.
    std::vector<std::uint8_t> signature(64);
    std::size_t length = signature.size();
    // The digest argument stays null because Ed25519 does its own hashing, and OpenSSL offers it
    // only through the one-shot EVP_DigestSign, not through update and final calls.
    if (EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context, signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
      std::abort();
    }
    EVP_MD_CTX_free(context);
    return base::Base64Encode(signature);
  }

 private:
  struct keyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  std::unique_ptr<EVP_PKEY, keyFree> key_;
};

// Hex of the SHA-256 of the content; the digest is 32 bytes, which fills the local buffer exactly.
inline std::string sha256Hex(std::string_view content) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr);
  return base::HexEncode({digest, length});
}

// A fresh temporary directory, removed at the end.
class tempDir {
 public:
  tempDir() {
    // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
    // modifiable string and becomes the path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "tamrel-updates-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~tempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same directory a second time, while the other object still uses it.
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The scripted HTTPS server as the production control plane, a drive root
// with C:\Users\ana\AppData\Local, and a key pair.
class updateServerTest : public testing::Test {
 protected:
  static constexpr const char* kLocalAppData = "C:\\Users\\ana\\AppData\\Local";

  static void SetUpTestSuite() {
    auto made = testpeers::TestCertificates::Make({"127.0.0.1"});
    ASSERT_TRUE(made) << made.error().Message();
    certs_.emplace(std::move(*made));
  }
  static void TearDownTestSuite() { certs_.reset(); }

  void SetUp() override {
    // The CA variable is set before the server starts and taken back after it has gone, so the
    // server's certificate is trusted for as long as it runs.
    trustedCA_.emplace(http::caFileVariable, certs_->CAFile());
    auto started = testpeers::ScriptedServer::Start(
        {.tls = testpeers::TLSServerOptions{.certFile = certs_->CertFile(), .keyFile = certs_->KeyFile()},
         .onRequest = {}});
    // A failed assertion leaves SetUp here with the later holders still empty; gtest runs TearDown
    // all the same, and resetting an empty holder does nothing.
    ASSERT_TRUE(started) << started.error().Message();
    server_ = std::move(*started);
    // The override needs the base URL of a running server, so it can't come before the start.
    production_.emplace(builtinSetting::productionAPIBase, server_->BaseURL());
    driveRoot_.emplace(platform::kDriveRootVariable, drives_.Path().string());
    localAppData_.emplace("LOCALAPPDATA", kLocalAppData);
    std::filesystem::create_directories(LocalAppDataDir());
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp, so the production override is lifted before the server
    // it points to is destroyed.
    localAppData_.reset();
    driveRoot_.reset();
    production_.reset();
    server_.reset();
    trustedCA_.reset();
  }

  testpeers::ScriptedServer& Server() { return *server_; }
  std::string BaseURL() const { return server_->BaseURL(); }
  // Where kLocalAppData lies on the test machine: drive C is the directory "c" under the drive
  // root. The two spellings must be changed together.
  std::filesystem::path LocalAppDataDir() const { return drives_.Path() / "c/Users/ana/AppData/Local"; }
  std::filesystem::path StageRoot() const { return LocalAppDataDir() / "TamrelQtUpdate"; }
  const signingKey& Key() const { return key_; }

 private:
  static inline std::optional<testpeers::TestCertificates> certs_;
  std::optional<base::testsupport::ScopedEnvironment> trustedCA_;
  std::unique_ptr<testpeers::ScriptedServer> server_;
  std::optional<scopedBuiltinOverride> production_;
  // Declared before driveRoot_, so the directory is removed only after the variable naming it has
  // been restored.
  tempDir drives_;
  std::optional<base::testsupport::ScopedEnvironment> driveRoot_;
  std::optional<base::testsupport::ScopedEnvironment> localAppData_;
  // gtest builds a new fixture object for each test, so each test signs with a key of its own.
  signingKey key_;
};

}  // namespace tamrel::winclient::testsupport
