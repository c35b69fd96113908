/*
 * Computes HMAC-SHA256 tags and derives one key per traffic direction through OpenSSL's EVP
 * interface. Session derivation joins the handshake secrets into one input, then runs HKDF twice,
 * with only the direction label in the info differing. The fetched algorithm objects are shared by
 * all calls, while each call makes and frees its own context. HMAC failures abort the process;
 * HKDF failures go back to the caller as an error.
 */
#include "protocol/key_schedule.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "protocol/labels.h"

namespace tamrel::protocol {

namespace {

constexpr std::uint8_t kInfoSeparator = 0x2f;
// 17 + 8 + 1 + 14 bytes. Both direction labels are 14 bytes long, so one size serves either
// direction.
constexpr std::size_t kInfoLen = kSessionInfoPrefix.size() + 8 + 1 + kClientToServerLabel.size();  // 40

// OpenSSL only fails these for want of memory; there is nothing to go on with.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "tamrel/protocol: %s failed\n", what);
  std::abort();
}

EVP_MAC* hmacAlgorithm() {
  // Fetched on first use and kept for the life of the process; the language runs a static local's
  // initialiser once even when threads race here.
  static EVP_MAC* const mac = [] {
    EVP_MAC* m = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (m == nullptr) fatal("fetching HMAC");
    return m;
  }();
  return mac;
}

EVP_KDF* hkdfAlgorithm() {
  static EVP_KDF* const kdf = [] {
    EVP_KDF* k = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (k == nullptr) fatal("fetching HKDF");
    return k;
  }();
  return kdf;
}

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

const base::Error ErrHKDF = base::NewError("tamrel/protocol: HKDF-SHA256 failed");

}  // namespace

// The parts are fed in order with no lengths or separators between them, so {"ab", "c"} and {"a",
// "bc"} give the same tag. A caller that needs the boundaries to count must encode them itself.
Mac hmacSum(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(hmacAlgorithm()));
  if (!ctx) fatal("HMAC-SHA256");
  char digest[] = "SHA256";
  // The parameter only points at digest, so the array has to outlive the init call. Length 0 makes
  // OpenSSL measure the string.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  // HMAC accepts any key length, the empty key included; OpenSSL wants a
  // non-null pointer for it.
  static const std::uint8_t kNoKey = 0;
  const std::uint8_t* keyData = key.empty() ? &kNoKey : key.data();
  if (EVP_MAC_init(ctx.get(), keyData, key.size(), params) != 1) fatal("HMAC-SHA256");
  for (auto part : parts) {
    // An empty span may hold a null pointer, and skipping it leaves the tag unchanged.
    if (!part.empty() && EVP_MAC_update(ctx.get(), part.data(), part.size()) != 1) fatal("HMAC-SHA256");
  }
  Mac out{};
  std::size_t outLen = 0;
  if (EVP_MAC_final(ctx.get(), out.data(), &outLen, out.size()) != 1 || outLen != out.size()) fatal("HMAC-SHA256");
  return out;
}

base::Result<Key> hkdfSHA256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                             std::span<const std::uint8_t> info) {
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(hkdfAlgorithm()));
  if (!ctx) return base::Fail(ErrHKDF);
  char digest[] = "SHA256";
  auto octets = [](const char* name, std::span<const std::uint8_t> bytes) {
    // The constructor takes a non-const pointer, hence the cast. The bytes are not copied, so they
    // must stay in place until the derive call returns.
    return OSSL_PARAM_construct_octet_string(name, const_cast<std::uint8_t*>(bytes.data()), bytes.size());
  };
  // At most digest, key, salt and info, plus the end marker; without a salt only four entries are
  // used.
  OSSL_PARAM params[5];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = octets(OSSL_KDF_PARAM_KEY, ikm);
  // Without a salt HKDF uses a block of zeros, the same as no salt parameter.
  if (!salt.empty()) params[n++] = octets(OSSL_KDF_PARAM_SALT, salt);
  params[n++] = octets(OSSL_KDF_PARAM_INFO, info);
  params[n] = OSSL_PARAM_construct_end();
  Key key;
  if (EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) != 1) return base::Fail(ErrHKDF);
  return key;
}

base::Result<Key> deriveKey(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                            std::uint64_t sessionID, std::span<const std::uint8_t> directionLabel) {
  std::array<std::uint8_t, kInfoLen> info{};
  // Checked before the copy below, which has exactly 14 bytes left: a longer label would run past
  // the array, a shorter one would leave trailing zeros in the info.
  if (directionLabel.size() != kClientToServerLabel.size()) return base::Fail(ErrHKDF);
  auto out = std::copy(kSessionInfoPrefix.begin(), kSessionInfoPrefix.end(), info.begin());
  // The ID fills bytes 17 to 24, the separator is byte 25 and the label takes 26 to 39.
  base::PutUint64(&*out, sessionID);
  out += 8;
  *out++ = kInfoSeparator;
  std::copy(directionLabel.begin(), directionLabel.end(), out);
  return hkdfSHA256(ikm, salt, info);
}

base::Result<SessionKeys> deriveSessionKeys(std::span<const std::uint8_t> sharedSecret,
                                            std::span<const std::uint8_t> clientPublicKey,
                                            std::span<const std::uint8_t> ciphertext,
                                            std::span<const std::uint8_t> psk, std::uint64_t sessionID) {
  // Sized once, so no reallocation leaves an unwiped copy behind.
  std::vector<std::uint8_t> ikm;
  ikm.reserve(sharedSecret.size() + clientPublicKey.size() + ciphertext.size());
  ikm.insert(ikm.end(), sharedSecret.begin(), sharedSecret.end());
  ikm.insert(ikm.end(), clientPublicKey.begin(), clientPublicKey.end());
  ikm.insert(ikm.end(), ciphertext.begin(), ciphertext.end());
  // Declared after ikm, so it is destroyed first and wipes the buffer while it still exists, on
  // the early error returns too.
  struct WipeOnExit {
    std::vector<std::uint8_t>& v;
    ~WipeOnExit() { base::Wipe(v); }
  } wipeIKM{ikm};

  SessionKeys keys;
  auto c2s = deriveKey(ikm, psk, sessionID, kClientToServerLabel);
  if (!c2s) return base::Fail(c2s.error());
  auto s2c = deriveKey(ikm, psk, sessionID, kServerToClientLabel);
  if (!s2c) return base::Fail(s2c.error());
  keys.clientToServer = std::move(*c2s);
  keys.serverToClient = std::move(*s2c);
  return keys;
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Unequal lengths return at once, so only the contents are compared in constant time, not the
  // length.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tamrel::protocol
