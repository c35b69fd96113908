#include "protocol/aead.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sodium.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "base/sodium.h"

namespace tamrel::protocol {

namespace {

constexpr std::size_t kTagSize = 16;
constexpr std::size_t kIETFNonceSize = 12;
// Below this many bytes libsodium's ChaCha20-Poly1305 is faster, since
// OpenSSL's per-call set-up outweighs its faster bulk code; from here on
// OpenSSL wins (measured by the frame benchmark).
constexpr std::size_t kOpenSSLMinLen = 1024;

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "tamrel/protocol: ChaCha20-Poly1305 %s failed\n", what);
  std::abort();
}

const EVP_CIPHER* cipher() {
  static EVP_CIPHER* const c = [] {
    EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    if (fetched == nullptr) fatal("fetch");
    return fetched;
  }();
  return c;
}

// One cipher context per thread and direction, set up once; each frame only
// rekeys it.
class ThreadCipher {
 public:
  explicit ThreadCipher(int enc) : ctx_(EVP_CIPHER_CTX_new()) {
    if (ctx_ == nullptr || EVP_CipherInit_ex(ctx_, cipher(), nullptr, nullptr, nullptr, enc) != 1) fatal("setup");
  }
  ~ThreadCipher() { EVP_CIPHER_CTX_free(ctx_); }
  ThreadCipher(const ThreadCipher&) = delete;
  ThreadCipher& operator=(const ThreadCipher&) = delete;
  EVP_CIPHER_CTX* get() { return ctx_; }
  // Overwrites the frame's key inside the context, so no copy of it outlives
  // the engine that owns it.
  void forgetKey() {
    static const std::uint8_t kZeroKey[32] = {};
    if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, kZeroKey, nullptr, -1) != 1) fatal("rekey");
  }

 private:
  EVP_CIPHER_CTX* ctx_;
};

ThreadCipher& sealContext() {
  thread_local ThreadCipher c(1);
  return c;
}
ThreadCipher& openContext() {
  thread_local ThreadCipher c(0);
  return c;
}

void ietfNonce(std::uint8_t out[kIETFNonceSize], std::span<const std::uint8_t, kXNonceTailSize> tail) {
  std::memset(out, 0, kIETFNonceSize - kXNonceTailSize);
  std::memcpy(out + kIETFNonceSize - kXNonceTailSize, tail.data(), kXNonceTailSize);
}

// The tag through the parameter interface: the ctrl call maps onto it anyway,
// at a measurable cost per frame.
bool tagParam(EVP_CIPHER_CTX* ctx, std::uint8_t* tag, bool get) {
  OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, kTagSize),
                         OSSL_PARAM_construct_end()};
  return (get ? EVP_CIPHER_CTX_get_params(ctx, params) : EVP_CIPHER_CTX_set_params(ctx, params)) == 1;
}

int intLen(std::size_t n) {
  if (n > static_cast<std::size_t>(INT_MAX)) fatal("length");
  return static_cast<int>(n);
}

}  // namespace

Key hchacha20Subkey(const Key& key, std::span<const std::uint8_t, kHChaChaInputSize> input) {
  base::EnsureSodium();
  Key subkey;
  crypto_core_hchacha20(subkey.data(), input.data(), key.data(), nullptr);
  return subkey;
}

void sealChaCha20Poly1305(const Key& subkey, std::span<const std::uint8_t, kXNonceTailSize> nonceTail,
                          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                          std::uint8_t* out) {
  if (plaintext.size() < kOpenSSLMinLen) {
    std::uint8_t nonce[kIETFNonceSize];
    ietfNonce(nonce, nonceTail);
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(out, out + plaintext.size(), nullptr, plaintext.data(),
                                                       plaintext.size(), aad.data(), aad.size(), nullptr, nonce,
                                                       subkey.data());
    return;
  }
  ThreadCipher& tc = sealContext();
  EVP_CIPHER_CTX* ctx = tc.get();
  std::uint8_t nonce[kIETFNonceSize];
  ietfNonce(nonce, nonceTail);
  int len = 0;
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, subkey.data(), nonce, 1) != 1 ||
      EVP_CipherUpdate(ctx, nullptr, &len, aad.data(), intLen(aad.size())) != 1 ||
      EVP_CipherUpdate(ctx, out, &len, plaintext.data(), intLen(plaintext.size())) != 1 ||
      EVP_CipherFinal_ex(ctx, out + plaintext.size(), &len) != 1 ||
      !tagParam(ctx, out + plaintext.size(), true)) {
    fatal("seal");
  }
  tc.forgetKey();
}

bool openChaCha20Poly1305(const Key& subkey, std::span<const std::uint8_t, kXNonceTailSize> nonceTail,
                          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                          std::uint8_t* out) {
  std::uint8_t nonce[kIETFNonceSize];
  ietfNonce(nonce, nonceTail);
  const std::size_t n = sealed.size() - kTagSize;
  if (n < kOpenSSLMinLen) {
    return crypto_aead_chacha20poly1305_ietf_decrypt_detached(out, nullptr, sealed.data(), n, sealed.data() + n,
                                                              aad.data(), aad.size(), nonce, subkey.data()) == 0;
  }
  ThreadCipher& tc = openContext();
  EVP_CIPHER_CTX* ctx = tc.get();
  std::uint8_t tag[kTagSize];
  std::memcpy(tag, sealed.data() + n, kTagSize);
  int len = 0;
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, subkey.data(), nonce, 0) != 1 ||
      EVP_CipherUpdate(ctx, nullptr, &len, aad.data(), intLen(aad.size())) != 1 ||
      EVP_CipherUpdate(ctx, out, &len, sealed.data(), intLen(n)) != 1 ||
      !tagParam(ctx, tag, false)) {
    fatal("open");
  }
  const bool ok = EVP_CipherFinal_ex(ctx, out + n, &len) == 1;
  tc.forgetKey();
  if (!ok) base::Wipe(out, n);
  return ok;
}

}  // namespace tamrel::protocol
