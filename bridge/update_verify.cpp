#include "bridge/update_verify.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "base/encoding.h"

namespace tamrel::bridge {
namespace {

// The file mapped read-only. Ed25519 hashes the whole message before it
// can check anything, so the content has to be at hand in one piece; a
// mapping lets the kernel page it in from the page cache instead of a
// second copy on the heap.
class MappedFile {
 public:
  static base::Result<MappedFile> Open(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return base::Fail(SystemError("open", path, errno));
    MappedFile file;
    base::Error err = file.Map(fd, path);
    close(fd);
    if (err) return base::Fail(err);
    return file;
  }

  MappedFile(MappedFile&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) munmap(data_, size_);
  }

  std::span<const std::uint8_t> Bytes() const { return {static_cast<const std::uint8_t*>(data_), size_}; }

 private:
  MappedFile() = default;

  static base::Error SystemError(std::string_view what, const std::string& path, int err) {
    return base::Errorf("{} {}: {}", what, path, std::strerror(err));
  }

  base::Error Map(int fd, const std::string& path) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return SystemError("stat", path, errno);
    if (S_ISDIR(st.st_mode)) return SystemError("read", path, EISDIR);
    // Only a regular file has a size that says how much there is to map.
    if (!S_ISREG(st.st_mode)) return base::Errorf("read {}: not a regular file", path);
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ == 0) return {};  // nothing to map; an empty message is still a message
    void* data = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return SystemError("read", path, errno);
    data_ = data;
    // One pass from front to back: read ahead. Only a hint, so its failure
    // changes nothing.
    madvise(data_, size_, MADV_SEQUENTIAL);
    return {};
  }

  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// The oldest error OpenSSL queued on this thread, the queue then emptied so
// nothing stale is found by the next caller.
base::Error OpenSSLError(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return base::NewError(std::string(fallback));
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return base::NewError(text);
}

struct PKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;

struct MDContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

base::Result<PKey> ParsePublicKey(std::span<const std::uint8_t> der) {
  const unsigned char* cursor = der.data();
  PKey key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
  if (!key) return base::Fail(base::Wrap(OpenSSLError("not a DER SubjectPublicKeyInfo"), "公钥解析失败"));
  if (cursor != der.data() + der.size()) {
    return base::Fail(base::Wrap(base::NewError("trailing data after the SubjectPublicKeyInfo"), "公钥解析失败"));
  }
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    return base::Fail(base::NewError("公钥解析失败: 不是 ed25519 公钥"));
  }
  return key;
}

bool Ed25519Verify(EVP_PKEY* key, std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_MD_CTX, MDContextFree> ctx(EVP_MD_CTX_new());
  const bool valid = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
                     EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                                      message.size()) == 1;
  ERR_clear_error();
  return valid;
}

}  // namespace

base::Error VerifyUpdate(const std::string& path, std::string_view signatureBase64, std::string_view publicKeyBase64) {
  auto file = MappedFile::Open(path);
  if (!file) return base::Wrap(file.error(), "读取更新包文件失败");
  auto signature = base::Base64Decode(signatureBase64);
  if (!signature) return base::Wrap(signature.error(), "签名 base64 解码失败");
  auto keyDER = base::Base64Decode(publicKeyBase64);
  if (!keyDER) return base::Wrap(keyDER.error(), "公钥 base64 解码失败");
  auto key = ParsePublicKey(*keyDER);
  if (!key) return key.error();
  if (!Ed25519Verify(key->get(), *signature, file->Bytes())) return base::NewError("验签失败（签名不匹配）");
  return {};
}

}  // namespace tamrel::bridge
