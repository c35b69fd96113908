#include "cmd/tamrel-winclient/updates/artifact_verify.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/encoding.h"
#include "base/text.h"
#include "bridge/update_verify.h"
#include "cmd/tamrel-winclient/updates/artifact_download.h"
#include "platform/drive_paths.h"

namespace tamrel::winclient {

namespace {

constexpr std::size_t kHashReadSize = 1 << 20;

struct digestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

base::Error readFailure(base::Error cause) {
  return base::WrapText(fmt::format("读取更新包文件失败: {}", cause.Message()), cause);
}

base::Error errnoError(int code) { return base::NewError(std::error_code(code, std::generic_category()).message()); }

// Lower-case hex SHA-256 of the file's first updateArtifactMaxBytes + 1
// bytes: a longer file cannot match any offer that passed the size check.
base::Result<std::string> fileSHA256(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(readFailure(errnoError(errno)));
  std::unique_ptr<EVP_MD_CTX, digestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    close(fd);
    return base::Fail(readFailure(base::NewError("SHA-256 unavailable")));
  }
  auto buffer = std::make_unique<std::array<unsigned char, kHashReadSize>>();
  std::uint64_t left = updateArtifactMaxBytes + 1;
  while (left > 0) {
    std::size_t want = left < buffer->size() ? static_cast<std::size_t>(left) : buffer->size();
    ssize_t n = read(fd, buffer->data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      base::Error err = errnoError(errno);
      close(fd);
      return base::Fail(readFailure(err));
    }
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), buffer->data(), static_cast<std::size_t>(n));
    left -= static_cast<std::uint64_t>(n);
  }
  close(fd);
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return base::Fail(readFailure(base::NewError("SHA-256 failed")));
  }
  return base::HexEncode(digest);
}

}  // namespace

base::Error verifyUpdateArtifactFile(const std::string& path, std::string_view expectedSHA256,
                                     std::string_view signatureBase64, std::string_view publicKeyBase64) {
  std::string_view expected = base::TrimSpace(expectedSHA256);
  if (!expected.empty()) {
    auto actual = fileSHA256(platform::HostPathOf(path));
    if (!actual) return actual.error();
    if (!base::EqualFoldASCII(*actual, expected)) return base::NewError("更新包 sha256 不匹配（拒绝安装）");
  }
  return verifyUpdateArtifact(path, signatureBase64, publicKeyBase64);
}

base::Error verifyUpdateArtifact(const std::string& path, std::string_view signatureBase64,
                                 std::string_view publicKeyBase64) {
  if (base::TrimSpace(signatureBase64).empty()) return base::NewError("更新包签名缺失（拒绝安装）");
  return bridge::VerifyUpdate(platform::HostPathOf(path), signatureBase64, publicKeyBase64);
}

}  // namespace tamrel::winclient
