// The checks a downloaded update file passes before it may be run: its
// SHA-256 against the offer's, then the Ed25519 signature over the whole file
// against the built-in update-signing key.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tamrel::winclient {

// An empty expected SHA-256 skips the hash, never the signature. path is a
// drive path or a local one.
base::Error verifyUpdateArtifactFile(const std::string& path, std::string_view expectedSHA256,
                                     std::string_view signatureBase64, std::string_view publicKeyBase64);

// The signature check alone; an empty signature is refused.
base::Error verifyUpdateArtifact(const std::string& path, std::string_view signatureBase64,
                                 std::string_view publicKeyBase64);

}  // namespace tamrel::winclient
