// A throw-away self-signed certificate for the QUIC test peer, made in memory
// at start: the client does not verify it, so any name serves.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tamrel::testpeers {

struct PemCertificate {
  std::string certPem;
  std::string keyPem;
};

// An ECDSA P-256 key and a certificate for name, valid for a day.
base::Result<PemCertificate> MakeSelfSignedCertificate(std::string_view name);

}  // namespace tamrel::testpeers
