// The signature check of a downloaded update file: plain Ed25519 (no
// pre-hash, no context) over the file's whole content, against a public key
// given as the Base64 of its DER SubjectPublicKeyInfo.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tamrel::bridge {

// No error when signatureBase64 is a valid signature of the file at path
// under publicKeyBase64. Both texts are standard Base64 with padding.
base::Error VerifyUpdate(const std::string& path, std::string_view signatureBase64, std::string_view publicKeyBase64);

}  // namespace tamrel::bridge
