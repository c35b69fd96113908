// A certificate authority and a server certificate made for one test run
// with the openssl command, in a temporary directory removed at the end.
// Clients that verify find the authority through SSL_CERT_FILE.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/netip.h"

namespace tamrel::testpeers {

class TestCertificates {
 public:
  // A P-256 authority and a server certificate it signs for names (DNS names
  // and IP literals, all in the subject alternative names), valid a day.
  static base::Result<TestCertificates> Make(const std::vector<std::string>& names);
  TestCertificates(TestCertificates&& other) noexcept;
  TestCertificates& operator=(TestCertificates&&) = delete;
  ~TestCertificates();

  const std::string& CAFile() const { return caFile_; }
  const std::string& CertFile() const { return certFile_; }
  const std::string& KeyFile() const { return keyFile_; }
  // A certificate for the same names signed by nobody the clients trust.
  const std::string& SelfSignedCertFile() const { return selfCertFile_; }
  const std::string& SelfSignedKeyFile() const { return selfKeyFile_; }

 private:
  explicit TestCertificates(std::string dir);

  std::string dir_;
  std::string caFile_, certFile_, keyFile_, selfCertFile_, selfKeyFile_;
};

// Points the verifying clients at a test authority (SSL_CERT_FILE) while it
// lives, and puts back what was there before.
class TrustedCA {
 public:
  explicit TrustedCA(const std::string& caFile);
  ~TrustedCA();
  TrustedCA(const TrustedCA&) = delete;
  TrustedCA& operator=(const TrustedCA&) = delete;

 private:
  std::optional<std::string> old_;
};

// The secure WebSocket server's name in tests, and a lookup that resolves it
// (and nothing else) to loopback, so the verifying client checks a real name.
inline constexpr std::string_view wssTestName = "wss.tamrel.test";
base::Result<std::vector<base::Addr>> LookupWSSTestName(const std::string& host);

}  // namespace tamrel::testpeers
