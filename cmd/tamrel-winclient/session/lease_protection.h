// The lease reference as a run state in the shared directory keeps it:
// protected for the current user and bound to the run's owner token, so
// that only the run's own account, holding the token recorded beside it,
// opens it again; and the reference a dead run's record leaves behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/encoding.h"
#include "base/error.h"
#include "cmd/tamrel-winclient/session/run_state.h"

namespace tamrel::winclient {

inline constexpr std::size_t maxWinLeaseRefBytes = 4096;
inline constexpr std::size_t maxProtectedWinLeaseBytes = 16384;

// "Windows settlement reference is invalid": empty or too long.
extern const base::Error errWinLeaseRefInvalid;
// "Windows settlement reference protection returned invalid data".
extern const base::Error errWinLeaseProtectionOutputInvalid;
// "Windows protected settlement reference is invalid": empty or too long.
extern const base::Error errWinProtectedLeaseInvalid;
// "Windows protected settlement reference returned invalid data".
extern const base::Error errWinProtectedLeaseOutputInvalid;
// "Windows settlement reference format is invalid".
extern const base::Error errWinLeaseRefFormat;

// The protection entropy: the fixed label of this program's lease blobs,
// then the owner token's bytes.
base::Bytes leaseEntropy(std::string_view ownerToken);

// The protected bytes of leaseRef; a failing system call comes back under
// "Windows settlement reference protection failed: ".
base::Result<base::Bytes> protectWinLease(std::string_view ownerToken, std::string_view leaseRef);

// The reference inside protectedRef; a blob that does not open (another
// owner token, another key) comes back under "Windows protected settlement
// reference could not be opened: ".
base::Result<std::string> unprotectWinLease(std::string_view ownerToken, std::span<const std::uint8_t> protectedRef);

using winLeaseOpener =
    std::function<base::Result<std::string>(std::string_view ownerToken, std::span<const std::uint8_t> protectedRef)>;

// The reference state records: the plain one (possibly empty) when nothing
// protected is recorded, else what open makes of the protected bytes.
base::Result<std::string> residualWinLeaseRef(const WinRunState& state, const winLeaseOpener& open);

}  // namespace tamrel::winclient
