#include "testpeers/stream_certs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include "base/netip.h"
#include "transport/conn/errors.h"

extern char** environ;

namespace tamrel::testpeers {
namespace {

// Runs openssl with args (no shell), its output discarded.
base::Error runOpenSSL(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::Errorf("openssl {}: cannot start: {}", args[1], rc);
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return base::Errorf("openssl {} failed", args[1]);
  }
  return {};
}

std::string altNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ",";
    text += (base::ParseAddr(name) ? "IP:" : "DNS:") + name;
  }
  return text;
}

base::Error writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.close();
  return out ? base::Error() : base::Errorf("cannot write {}", path);
}

}  // namespace

TestCertificates::TestCertificates(std::string dir)
    : dir_(std::move(dir)),
      caFile_(dir_ + "/ca.crt"),
      certFile_(dir_ + "/server.crt"),
      keyFile_(dir_ + "/server.key"),
      selfCertFile_(dir_ + "/self.crt"),
      selfKeyFile_(dir_ + "/self.key") {}

TestCertificates::TestCertificates(TestCertificates&& other) noexcept
    : dir_(std::exchange(other.dir_, {})),
      caFile_(std::move(other.caFile_)),
      certFile_(std::move(other.certFile_)),
      keyFile_(std::move(other.keyFile_)),
      selfCertFile_(std::move(other.selfCertFile_)),
      selfKeyFile_(std::move(other.selfKeyFile_)) {}

TestCertificates::~TestCertificates() {
  if (dir_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

base::Result<TestCertificates> TestCertificates::Make(const std::vector<std::string>& names) {
  if (names.empty()) return base::Fail(base::NewError("test certificates need a name"));
  std::string pattern = (std::filesystem::temp_directory_path() / "tamrel-certs-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return base::Fail(base::NewError("cannot make a temporary directory"));
  TestCertificates certs(pattern);
  const std::string& dir = certs.dir_;
  const std::string ecKey = "ec:" + dir + "/p256.pem";
  std::string sans = altNames(names);
  std::string ext = dir + "/server.ext";
  if (base::Error err = writeFile(ext, "basicConstraints=critical,CA:FALSE\n"
                                       "keyUsage=critical,digitalSignature\n"
                                       "extendedKeyUsage=serverAuth\n"
                                       "subjectAltName=" + sans + "\n")) {
    return base::Fail(err);
  }
  const std::vector<std::vector<std::string>> steps = {
      {"ecparam", "-name", "prime256v1", "-out", dir + "/p256.pem"},
      {"req", "-x509", "-newkey", ecKey, "-nodes", "-keyout", dir + "/ca.key", "-out", certs.caFile_, "-days", "1",
       "-subj", "/CN=Tamrel Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {"req", "-new", "-newkey", ecKey, "-nodes", "-keyout", certs.keyFile_, "-out", dir + "/server.csr", "-subj",
       "/CN=" + names.front()},
      {"x509", "-req", "-in", dir + "/server.csr", "-CA", certs.caFile_, "-CAkey", dir + "/ca.key",
       "-CAcreateserial", "-out", certs.certFile_, "-days", "1", "-extfile", ext},
      {"req", "-x509", "-newkey", ecKey, "-nodes", "-keyout", certs.selfKeyFile_, "-out", certs.selfCertFile_,
       "-days", "1", "-subj", "/CN=" + names.front(), "-addext", "subjectAltName=" + sans},
  };
  for (const auto& step : steps) {
    if (base::Error err = runOpenSSL(step)) return base::Fail(err);
  }
  return certs;
}

base::Result<std::vector<base::Addr>> LookupWSSTestName(const std::string& host) {
  if (host == wssTestName) return std::vector<base::Addr>{base::Addr::V4(127, 0, 0, 1)};
  return base::Fail(transport::ErrNoSuchHost);
}

TrustedCA::TrustedCA(const std::string& caFile) {
  if (const char* old = std::getenv("SSL_CERT_FILE")) old_ = old;
  setenv("SSL_CERT_FILE", caFile.c_str(), 1);
}

TrustedCA::~TrustedCA() {
  if (old_) {
    setenv("SSL_CERT_FILE", old_->c_str(), 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }
}

}  // namespace tamrel::testpeers
