// The public half of the key that signs the client's update files. Only the
// public key is built in; the private key is kept by the release signer.
#pragma once

#include <string_view>

namespace tamrel::bridge {

// Standard Base64 of the Ed25519 key's 44-byte DER SubjectPublicKeyInfo.
inline constexpr std::string_view updateSigningPublicKey =
    "MCowBQYDK2VwAyEABDXNfWb74rSlZJzX1zOushKuqBcOt4ZTSrMzirDZTC0=";

}  // namespace tamrel::bridge
