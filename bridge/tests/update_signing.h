// Test support: signing keys made at run time for the update signature
// tests and benchmark, so no private key is ever kept in the tree.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/encoding.h"

namespace tamrel::bridge::testsupport {

class SigningKey {
 public:
  static SigningKey Ed25519() { return SigningKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")); }
  static SigningKey RSA() { return SigningKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048})); }

  // DER SubjectPublicKeyInfo of the public half.
  std::vector<std::uint8_t> PublicKeyDER() const {
    unsigned char* der = nullptr;
    const int len = i2d_PUBKEY(key_.get(), &der);
    if (len <= 0) throw std::runtime_error("i2d_PUBKEY failed");
    std::vector<std::uint8_t> out(der, der + len);
    OPENSSL_free(der);
    return out;
  }
  std::string PublicKeyBase64() const { return base::Base64Encode(PublicKeyDER()); }

  // Plain Ed25519 over message.
  std::vector<std::uint8_t> Sign(std::span<const std::uint8_t> message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t len = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, message.data(), message.size()) != 1) {
      throw std::runtime_error("EVP_DigestSign setup failed");
    }
    std::vector<std::uint8_t> signature(len);
    if (EVP_DigestSign(ctx.get(), signature.data(), &len, message.data(), message.size()) != 1) {
      throw std::runtime_error("EVP_DigestSign failed");
    }
    signature.resize(len);
    return signature;
  }
  std::string SignBase64(std::string_view message) const { return base::Base64Encode(Sign(base::AsBytes(message))); }

  // The private key as unencrypted PKCS#8 PEM, for the openssl tool.
  void WritePrivateKeyPEM(const std::string& path) const {
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "w"), std::fclose);
    if (!file || PEM_write_PrivateKey(file.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
      throw std::runtime_error("cannot write " + path);
    }
  }

 private:
  explicit SigningKey(EVP_PKEY* key) : key_(key, EVP_PKEY_free) {
    if (!key_) throw std::runtime_error("key generation failed");
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace tamrel::bridge::testsupport
