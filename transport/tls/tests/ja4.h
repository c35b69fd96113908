// Test support: a TLS client hello taken apart (the one whole handshake
// record a client sends first), and its JA4 fingerprint, the public format by
// which servers and middleboxes tell one TLS client from another.
#pragma once

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/bytes.h"
#include "base/error.h"

namespace tamrel::transport::testsupport {

inline constexpr std::uint8_t kRecordHandshake = 22;
inline constexpr std::uint8_t kHandshakeClientHello = 1;

inline constexpr std::uint16_t kExtServerName = 0x0000;
inline constexpr std::uint16_t kExtSignatureAlgorithms = 0x000d;
inline constexpr std::uint16_t kExtALPN = 0x0010;
inline constexpr std::uint16_t kExtSupportedVersions = 0x002b;
inline constexpr std::uint16_t kExtKeyShare = 0x0033;
inline constexpr std::uint16_t kExtEncryptedClientHello = 0xfe0d;

// The reserved values a client scatters among its real ones so that servers
// keep tolerating values they do not know: 0x0a0a, 0x1a1a, ... 0xfafa.
inline bool IsGREASE(std::uint16_t value) { return (value & 0x0f0f) == 0x0a0a && (value >> 8) == (value & 0xff); }

inline std::vector<std::uint16_t> WithoutGREASE(std::vector<std::uint16_t> values) {
  std::erase_if(values, IsGREASE);
  return values;
}

struct HelloExtension {
  std::uint16_t type = 0;
  std::vector<std::uint8_t> data;
};

struct KeyShareEntry {
  std::uint16_t group = 0;
  std::size_t keyLength = 0;
};

// Every list in the order the client sent it, GREASE values included.
struct ClientHello {
  std::uint16_t legacyVersion = 0;
  std::vector<std::uint16_t> ciphers;
  std::vector<HelloExtension> extensions;
  std::vector<std::uint16_t> supportedVersions;
  std::vector<std::uint16_t> signatureAlgorithms;
  std::vector<std::string> alpn;
  std::optional<std::string> serverName;  // the host_name entry of server_name
  std::vector<KeyShareEntry> keyShares;
  std::optional<std::size_t> echPayloadLength;  // of an outer encrypted_client_hello

  std::vector<std::uint16_t> ExtensionTypes() const {
    std::vector<std::uint16_t> types;
    for (const HelloExtension& e : extensions) types.push_back(e.type);
    return types;
  }
  bool Has(std::uint16_t type) const {
    return std::ranges::find(extensions, type, &HelloExtension::type) != extensions.end();
  }
};

namespace ja4detail {

// Reads a wire structure front to back. A read past the end fails the
// reader for good, and a failed vector fails the reader it was cut from, so
// one Ok() at the end answers for every read.
class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> data) : data_(data) {}

  bool Ok() const { return ok_; }
  bool Done() const { return !ok_ || data_.empty(); }
  bool AtEnd() const { return ok_ && data_.empty(); }

  std::span<const std::uint8_t> Take(std::size_t n) {
    if (!ok_ || n > data_.size()) {
      ok_ = false;
      return {};
    }
    auto taken = data_.first(n);
    data_ = data_.subspan(n);
    return taken;
  }
  std::uint8_t U8() {
    auto b = Take(1);
    return b.empty() ? 0 : b[0];
  }
  std::uint16_t U16() {
    auto b = Take(2);
    return b.empty() ? 0 : base::Uint16(b.data());
  }
  std::uint32_t U24() {
    auto b = Take(3);
    return b.empty() ? 0 : (std::uint32_t{b[0]} << 16) | (std::uint32_t{b[1]} << 8) | b[2];
  }
  std::span<const std::uint8_t> Vector8() { return Take(U8()); }
  std::span<const std::uint8_t> Vector16() { return Take(U16()); }

  // The rest as 16-bit values; an odd byte left over fails.
  std::vector<std::uint16_t> U16List() {
    std::vector<std::uint16_t> values;
    while (!Done()) values.push_back(U16());
    return values;
  }

  // A reader over a length-prefixed vector that also fails this one.
  template <typename Fn>
  void Within(std::span<const std::uint8_t> vector, Fn&& read) {
    WireReader inner(vector);
    inner.ok_ = ok_;
    read(inner);
    if (!inner.AtEnd()) ok_ = false;
  }

 private:
  std::span<const std::uint8_t> data_;
  bool ok_ = true;
};

inline std::string Text(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Fills hello's fields from the extensions the fingerprint and the shape
// checks look into; false when one of them is malformed.
inline bool ReadExtensionBody(ClientHello& hello, const HelloExtension& ext) {
  WireReader in(ext.data);
  switch (ext.type) {
    case kExtServerName:
      in.Within(in.Vector16(), [&](WireReader& list) {
        while (!list.Done()) {
          std::uint8_t nameType = list.U8();
          std::string name = Text(list.Vector16());
          if (nameType == 0) hello.serverName = name;
        }
      });
      break;
    case kExtSignatureAlgorithms:
      in.Within(in.Vector16(), [&](WireReader& list) { hello.signatureAlgorithms = list.U16List(); });
      break;
    case kExtALPN:
      in.Within(in.Vector16(), [&](WireReader& list) {
        while (!list.Done()) hello.alpn.push_back(Text(list.Vector8()));
      });
      break;
    case kExtSupportedVersions:
      in.Within(in.Vector8(), [&](WireReader& list) { hello.supportedVersions = list.U16List(); });
      break;
    case kExtKeyShare:
      in.Within(in.Vector16(), [&](WireReader& list) {
        while (!list.Done()) {
          KeyShareEntry entry;
          entry.group = list.U16();
          entry.keyLength = list.Vector16().size();
          hello.keyShares.push_back(entry);
        }
      });
      break;
    case kExtEncryptedClientHello:
      if (in.U8() != 0) return false;  // a client hello carries only the outer form
      in.Take(2 + 2 + 1);              // KDF, AEAD, config id
      in.Vector16();                   // the encapsulated key
      hello.echPayloadLength = in.Vector16().size();
      break;
    default: return true;
  }
  return in.AtEnd();
}

inline std::string TwoDigits(std::size_t count) { return fmt::format("{:02}", std::min<std::size_t>(count, 99)); }

inline std::string VersionCode(std::uint16_t version) {
  switch (version) {
    case 0x0304: return "13";
    case 0x0303: return "12";
    case 0x0302: return "11";
    case 0x0301: return "10";
    case 0x0300: return "s3";
    case 0x0002: return "s2";
    case 0xfeff: return "d1";
    case 0xfefd: return "d2";
    case 0xfefc: return "d3";
    default: return "00";
  }
}

inline bool IsAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The first and last character of the first ALPN value, or of its hex text
// when either end is not a letter or digit.
inline std::string ALPNCode(const std::vector<std::string>& alpn) {
  if (alpn.empty() || alpn.front().empty()) return "00";
  const std::string& first = alpn.front();
  if (IsAlphanumeric(first.front()) && IsAlphanumeric(first.back())) return {first.front(), first.back()};
  const std::string hex =
      fmt::format("{:02x}{:02x}", static_cast<std::uint8_t>(first.front()), static_cast<std::uint8_t>(first.back()));
  return {hex.front(), hex.back()};
}

inline std::string HexList(const std::vector<std::uint16_t>& values) {
  return fmt::format("{:04x}", fmt::join(values, ","));
}

// The first 12 hex digits of SHA-256 of text; twelve zeros for no text, so an
// empty list reads as empty rather than as the hash of nothing.
inline std::string TruncatedSHA256(std::string_view text) {
  if (text.empty()) return std::string(12, '0');
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return fmt::format("{:02x}", fmt::join(std::span(digest).first(6), ""));
}

}  // namespace ja4detail

// One TLS record holding a whole client hello, nothing before or after it.
inline base::Result<ClientHello> ParseClientHello(std::span<const std::uint8_t> record) {
  using ja4detail::WireReader;
  auto malformed = [](std::string_view what) { return base::Fail(base::Errorf("client hello: {}", what)); };
  WireReader rec(record);
  if (rec.U8() != kRecordHandshake) return malformed("not a handshake record");
  rec.U16();  // the record layer's version says nothing about the client
  auto fragment = rec.Vector16();
  if (!rec.AtEnd()) return malformed("record length does not match its bytes");
  WireReader handshake(fragment);
  if (handshake.U8() != kHandshakeClientHello) return malformed("not a client hello");
  auto message = handshake.Take(handshake.U24());
  if (!handshake.AtEnd()) return malformed("handshake length does not match the record");

  ClientHello hello;
  WireReader body(message);
  hello.legacyVersion = body.U16();
  body.Take(32);   // random
  body.Vector8();  // legacy session id
  body.Within(body.Vector16(), [&](WireReader& list) { hello.ciphers = list.U16List(); });
  body.Vector8();  // compression methods
  body.Within(body.Vector16(), [&](WireReader& list) {
    while (!list.Done()) {
      HelloExtension ext;
      ext.type = list.U16();
      auto data = list.Vector16();
      ext.data.assign(data.begin(), data.end());
      hello.extensions.push_back(std::move(ext));
    }
  });
  if (!body.AtEnd()) return malformed("truncated, or bytes after the extensions");
  for (const HelloExtension& ext : hello.extensions) {
    if (!ja4detail::ReadExtensionBody(hello, ext)) {
      return malformed(fmt::format("extension {:04x} is malformed", ext.type));
    }
  }
  return hello;
}

enum class JA4Transport { tcp, quic };

// FoxIO's JA4: "t13d1515h1_8daaf6152771_0a20fe35d3a5" reads TLS over TCP,
// version 1.3, a server name, 15 ciphers, 15 extensions, ALPN "http/1.1"
// (its first and last character), then the hash of the sorted ciphers and
// the hash of the sorted extensions (without server_name and ALPN, which the
// first part already shows) followed by the signature algorithms as sent.
// GREASE counts nowhere.
inline std::string JA4(const ClientHello& hello, JA4Transport transport = JA4Transport::tcp) {
  using namespace ja4detail;
  const std::vector<std::uint16_t> ciphers = WithoutGREASE(hello.ciphers);
  const std::vector<std::uint16_t> extensions = WithoutGREASE(hello.ExtensionTypes());
  const std::vector<std::uint16_t> versions = WithoutGREASE(hello.supportedVersions);
  // The supported_versions extension, when there, overrides the legacy field.
  const std::uint16_t version = versions.empty() ? hello.legacyVersion : std::ranges::max(versions);

  std::vector<std::uint16_t> sortedCiphers = ciphers;
  std::ranges::sort(sortedCiphers);
  std::vector<std::uint16_t> hashedExtensions = extensions;
  std::erase_if(hashedExtensions, [](std::uint16_t t) { return t == kExtServerName || t == kExtALPN; });
  std::ranges::sort(hashedExtensions);
  std::string extensionText = HexList(hashedExtensions);
  const std::vector<std::uint16_t> sigalgs = WithoutGREASE(hello.signatureAlgorithms);
  if (!hashedExtensions.empty() && !sigalgs.empty()) extensionText += "_" + HexList(sigalgs);

  return fmt::format("{}{}{}{}{}{}_{}_{}", transport == JA4Transport::quic ? "q" : "t", VersionCode(version),
                     hello.Has(kExtServerName) ? "d" : "i", TwoDigits(ciphers.size()), TwoDigits(extensions.size()),
                     ALPNCode(hello.alpn), TruncatedSHA256(HexList(sortedCiphers)), TruncatedSHA256(extensionText));
}

}  // namespace tamrel::transport::testsupport
