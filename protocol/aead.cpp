#include "protocol/aead.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/bytes.h"
#include "base/sodium.h"

namespace tamrel::protocol {

namespace {

constexpr std::size_t kTagSize = 16;
constexpr std::size_t kIETFNonceSize = 12;
// Below this many bytes libsodium's ChaCha20-Poly1305 is faster, since
// OpenSSL's per-frame set-up (the nonce and the tag through its parameter
// interface) outweighs its faster bulk code; from here on OpenSSL wins
// (measured by the frame benchmark: even at 512 bytes, clearly ahead at 704).
constexpr std::size_t kOpenSSLMinLen = 512;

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

std::atomic<std::uint64_t> nextKeyID{1};
std::atomic<std::size_t> liveContexts{0};
// Taken only when a thread first uses a key, when its cache drops one, when
// a key goes and when a thread ends; never per frame. Constant-initialised
// and trivially destroyed, so threads that end during the process's exit
// can still take it.
std::mutex registryMu;

EVP_CIPHER_CTX* newKeyedContext(const Key& key, int enc) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr || EVP_CipherInit_ex(ctx, cipher(), nullptr, key.data(), nullptr, enc) != 1) fatal("setup");
  liveContexts.fetch_add(1, std::memory_order_relaxed);
  return ctx;
}

// OpenSSL clears the key schedule as it frees the context.
void freeContext(EVP_CIPHER_CTX*& ctx) {
  if (ctx == nullptr) return;
  EVP_CIPHER_CTX_free(ctx);
  ctx = nullptr;
  liveContexts.fetch_sub(1, std::memory_order_relaxed);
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

// One thread's contexts for one key, made as each direction is first used.
// The owning thread alone makes and uses them; the key's destructor or the
// thread's end frees them, whichever comes first, under registryMu.
struct KeyContexts {
  const ChaChaKey* key;  // null once the key is gone
  EVP_CIPHER_CTX* seal = nullptr;
  EVP_CIPHER_CTX* open = nullptr;

  void freeAll() {
    freeContext(seal);
    freeContext(open);
  }
};

class ThreadKeyCache {
 public:
  ThreadKeyCache() = default;
  ThreadKeyCache(const ThreadKeyCache&) = delete;
  ThreadKeyCache& operator=(const ThreadKeyCache&) = delete;
  ~ThreadKeyCache() {
    std::lock_guard lock(registryMu);
    for (Slot& slot : slots_) {
      if (slot.contexts != nullptr) release(slot);
    }
  }

  static ThreadKeyCache& mine() {
    thread_local ThreadKeyCache cache;
    return cache;
  }

  // This thread's context keyed with key, for sealing (enc 1) or opening.
  EVP_CIPHER_CTX* context(const ChaChaKey& key, int enc) {
    KeyContexts& contexts = find(key);
    EVP_CIPHER_CTX*& ctx = enc == 1 ? contexts.seal : contexts.open;
    if (ctx == nullptr) ctx = newKeyedContext(key.key_, enc);
    return ctx;
  }

 private:
  struct Slot {
    std::uint64_t id = 0;
    std::uint64_t lastUse = 0;
    KeyContexts* contexts = nullptr;
  };

  KeyContexts& find(const ChaChaKey& key) {
    ++uses_;
    for (Slot& slot : slots_) {
      if (slot.id == key.id_) {
        slot.lastUse = uses_;
        return *slot.contexts;
      }
    }
    Slot* oldest = &slots_[0];
    for (Slot& slot : slots_) {
      if (slot.lastUse < oldest->lastUse) oldest = &slot;
    }
    std::lock_guard lock(registryMu);
    if (oldest->contexts != nullptr) release(*oldest);
    auto* fresh = new KeyContexts{&key};
    key.users_.push_back(fresh);
    *oldest = Slot{key.id_, uses_, fresh};
    return *fresh;
  }

  // Under registryMu.
  static void release(Slot& slot) {
    KeyContexts* contexts = slot.contexts;
    if (contexts->key != nullptr) {
      auto& users = contexts->key->users_;
      users.erase(std::find(users.begin(), users.end(), contexts));
      contexts->freeAll();
    }
    delete contexts;
    slot = Slot{};
  }

  std::array<Slot, cachedKeysPerThread> slots_{};
  std::uint64_t uses_ = 0;
};

Key hchacha20Subkey(const Key& key, std::span<const std::uint8_t, kHChaChaInputSize> input) {
  base::EnsureSodium();
  Key subkey;
  crypto_core_hchacha20(subkey.data(), input.data(), key.data(), nullptr);
  return subkey;
}

ChaChaKey::ChaChaKey(const Key& subkey) : key_(subkey), id_(nextKeyID.fetch_add(1, std::memory_order_relaxed)) {}

ChaChaKey::~ChaChaKey() {
  std::lock_guard lock(registryMu);
  for (KeyContexts* contexts : users_) {
    contexts->freeAll();
    contexts->key = nullptr;
  }
}

void ChaChaKey::seal(std::span<const std::uint8_t, kXNonceTailSize> nonceTail, std::span<const std::uint8_t> aad,
                     std::span<const std::uint8_t> plaintext, std::uint8_t* out) const {
  std::uint8_t nonce[kIETFNonceSize];
  ietfNonce(nonce, nonceTail);
  if (plaintext.size() < kOpenSSLMinLen) {
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(out, out + plaintext.size(), nullptr, plaintext.data(),
                                                       plaintext.size(), aad.data(), aad.size(), nullptr, nonce,
                                                       key_.data());
    return;
  }
  EVP_CIPHER_CTX* ctx = ThreadKeyCache::mine().context(*this, 1);
  int len = 0;
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, 1) != 1 ||
      EVP_CipherUpdate(ctx, nullptr, &len, aad.data(), intLen(aad.size())) != 1 ||
      EVP_CipherUpdate(ctx, out, &len, plaintext.data(), intLen(plaintext.size())) != 1 ||
      EVP_CipherFinal_ex(ctx, out + plaintext.size(), &len) != 1 ||
      !tagParam(ctx, out + plaintext.size(), true)) {
    fatal("seal");
  }
}

bool ChaChaKey::open(std::span<const std::uint8_t, kXNonceTailSize> nonceTail, std::span<const std::uint8_t> aad,
                     std::span<const std::uint8_t> sealed, std::uint8_t* out) const {
  const std::size_t n = sealed.size() - kTagSize;
  if (n < kOpenSSLMinLen) return openChaCha20Poly1305(key_, nonceTail, aad, sealed, out);
  std::uint8_t nonce[kIETFNonceSize];
  ietfNonce(nonce, nonceTail);
  EVP_CIPHER_CTX* ctx = ThreadKeyCache::mine().context(*this, 0);
  std::uint8_t tag[kTagSize];
  std::memcpy(tag, sealed.data() + n, kTagSize);
  int len = 0;
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, 0) != 1 ||
      EVP_CipherUpdate(ctx, nullptr, &len, aad.data(), intLen(aad.size())) != 1 ||
      EVP_CipherUpdate(ctx, out, &len, sealed.data(), intLen(n)) != 1 || !tagParam(ctx, tag, false)) {
    fatal("open");
  }
  const bool ok = EVP_CipherFinal_ex(ctx, out + n, &len) == 1;
  if (!ok) base::Wipe(out, n);
  return ok;
}

// libsodium checks the tag before it decrypts, so a forged frame leaves no
// plaintext in out.
bool openChaCha20Poly1305(const Key& subkey, std::span<const std::uint8_t, kXNonceTailSize> nonceTail,
                          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                          std::uint8_t* out) {
  std::uint8_t nonce[kIETFNonceSize];
  ietfNonce(nonce, nonceTail);
  const std::size_t n = sealed.size() - kTagSize;
  return crypto_aead_chacha20poly1305_ietf_decrypt_detached(out, nullptr, sealed.data(), n, sealed.data() + n,
                                                            aad.data(), aad.size(), nonce, subkey.data()) == 0;
}

std::size_t liveKeyedCipherContexts() { return liveContexts.load(std::memory_order_relaxed); }

}  // namespace tamrel::protocol
