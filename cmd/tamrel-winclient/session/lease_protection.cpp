#include "cmd/tamrel-winclient/session/lease_protection.h"

#include <algorithm>
#include <array>

#include "base/bytes.h"
#include "platform/data_protection.h"

namespace tamrel::winclient {

const base::Error errWinLeaseRefInvalid = base::NewError("Windows settlement reference is invalid");
const base::Error errWinLeaseProtectionOutputInvalid =
    base::NewError("Windows settlement reference protection returned invalid data");
const base::Error errWinProtectedLeaseInvalid = base::NewError("Windows protected settlement reference is invalid");
const base::Error errWinProtectedLeaseOutputInvalid =
    base::NewError("Windows protected settlement reference returned invalid data");
const base::Error errWinLeaseRefFormat = base::NewError("Windows settlement reference format is invalid");

namespace {

// Names this program's lease blobs and their format; blobs written by
// earlier versions open only while it stays byte for byte the same.
constexpr std::array<std::uint8_t, 26> leaseEntropyLabel = {'t', 'a', 'm', 'r', 'e', 'l', '-', 'w', 'i',
                                                            'n', 'c', 'l', 'i', 'e', 'n', 't', '-', 'l',
                                                            'e', 'a', 's', 'e', '-', 'v', '1', '\0'};

// Wipes a plain copy of the reference on every way out.
class wipedBytes {
 public:
  explicit wipedBytes(base::Bytes bytes) : bytes_(std::move(bytes)) {}
  ~wipedBytes() { base::Wipe(bytes_); }
  wipedBytes(const wipedBytes&) = delete;
  wipedBytes& operator=(const wipedBytes&) = delete;
  const base::Bytes& bytes() const { return bytes_; }

 private:
  base::Bytes bytes_;
};

}  // namespace

base::Bytes leaseEntropy(std::string_view ownerToken) {
  auto token = base::AsBytes(ownerToken);
  base::Bytes entropy(leaseEntropyLabel.size() + token.size());
  std::copy(leaseEntropyLabel.begin(), leaseEntropyLabel.end(), entropy.begin());
  std::copy(token.begin(), token.end(), entropy.begin() + leaseEntropyLabel.size());
  return entropy;
}

base::Result<base::Bytes> protectWinLease(std::string_view ownerToken, std::string_view leaseRef) {
  if (leaseRef.empty() || leaseRef.size() > maxWinLeaseRefBytes) return base::Fail(errWinLeaseRefInvalid);
  auto reference = base::AsBytes(leaseRef);
  const wipedBytes work(base::Bytes(reference.begin(), reference.end()));
  auto sealed = platform::ProtectForCurrentUser(
      work.bytes(), leaseEntropy(ownerToken),
      {.maxInputBytes = maxWinLeaseRefBytes, .maxOutputBytes = maxProtectedWinLeaseBytes});
  if (sealed) return sealed;
  if (base::Is(sealed.error(), platform::ErrDataProtectionOutputInvalid)) {
    return base::Fail(errWinLeaseProtectionOutputInvalid);
  }
  return base::Fail(base::Wrap(sealed.error(), "Windows settlement reference protection failed"));
}

base::Result<std::string> unprotectWinLease(std::string_view ownerToken, std::span<const std::uint8_t> protectedRef) {
  if (protectedRef.empty() || protectedRef.size() > maxProtectedWinLeaseBytes) {
    return base::Fail(errWinProtectedLeaseInvalid);
  }
  auto opened = platform::UnprotectForCurrentUser(
      protectedRef, leaseEntropy(ownerToken),
      {.maxInputBytes = maxProtectedWinLeaseBytes, .maxOutputBytes = maxWinLeaseRefBytes});
  if (!opened) {
    if (base::Is(opened.error(), platform::ErrDataProtectionOutputInvalid)) {
      return base::Fail(errWinProtectedLeaseOutputInvalid);
    }
    return base::Fail(base::Wrap(opened.error(), "Windows protected settlement reference could not be opened"));
  }
  const wipedBytes plain(std::move(*opened));
  return std::string(plain.bytes().begin(), plain.bytes().end());
}

base::Result<std::string> residualWinLeaseRef(const WinRunState& state, const winLeaseOpener& open) {
  const base::Bytes& sealed = state.LeaseRefDPAPIV1;
  if (sealed.empty()) return state.LeaseRef;
  if (!state.LeaseRef.empty() || sealed.size() > maxProtectedWinLeaseBytes) return base::Fail(errWinLeaseRefFormat);
  return open(state.OwnerToken, sealed);
}

}  // namespace tamrel::winclient
