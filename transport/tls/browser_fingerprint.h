// The client hello of Chrome 133 on a socket that offers only HTTP/1.1 (no
// ALPS), as the browser configures its TLS library for it: every setting the
// TLS carrier's browser client applies, in one place. Values are TLS code
// points, so this header needs no TLS library.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "transport/tls/tls_client.h"

namespace tamrel::transport {

inline constexpr std::uint16_t browserMinVersion = 0x0303;  // TLS 1.2
inline constexpr std::uint16_t browserMaxVersion = 0x0304;  // TLS 1.3

// In the TLS library's cipher-rule syntax; the TLS 1.3 suites are fixed.
inline constexpr const char* browserCipherList = "ALL:!aPSK:!ECDSA+SHA1:!3DES";

// X25519MLKEM768, x25519, P-256, P-384. The first, post-quantum, group and
// the first classical one each get a key share.
inline constexpr std::array<std::uint16_t, 4> browserGroups = {0x11ec, 0x001d, 0x0017, 0x0018};

// ECDSA-P256-SHA256, RSA-PSS-SHA256, RSA-PKCS1-SHA256, ECDSA-P384-SHA384,
// RSA-PSS-SHA384, RSA-PKCS1-SHA384, RSA-PSS-SHA512, RSA-PKCS1-SHA512.
inline constexpr std::array<std::uint16_t, 8> browserVerifyAlgorithms = {0x0403, 0x0804, 0x0401, 0x0503,
                                                                         0x0805, 0x0501, 0x0806, 0x0601};

// The one certificate compression the browser accepts.
inline constexpr std::uint16_t browserCertCompressionBrotli = 2;

inline constexpr std::string_view browserALPN = tlsALPNHTTP11;

// GREASE values in the cipher, extension, group, version and key-share lists.
inline constexpr bool browserGREASE = true;
// A fresh order of the extensions in every hello.
inline constexpr bool browserPermuteExtensions = true;
// An encrypted_client_hello extension that looks real but carries nothing.
inline constexpr bool browserECHGREASE = true;
// status_request and signed_certificate_timestamp, asked for and never checked.
inline constexpr bool browserOCSPStapling = true;
inline constexpr bool browserSignedCertTimestamps = true;
// The library's own defaults give the rest: extended_master_secret,
// renegotiation_info, ec_point_formats, psk_key_exchange_modes, and an empty
// session_ticket (no session is ever kept, so none is resumed).

}  // namespace tamrel::transport
