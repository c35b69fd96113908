// The user's acceptance of the privacy policy, "privacy-acceptance.json" in
// the state directory. Every connect attempt reads it and the desktop front
// end reads it itself, so its name and layout are fixed.
#pragma once

#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace tamrel::winclient {

inline constexpr std::string_view privacyAcceptanceFileName = "privacy-acceptance.json";

struct PrivacyAcceptance {
  bool PrivacyPolicyAccepted = false;
  base::WallTime AcceptedAt{};  // the zero time is "now" when saved
};

// What SavePrivacyAcceptance gives for a record that does not accept.
extern const base::Error ErrPrivacyNotAccepted;

// Writes the record whole, creating the directory first. A record that does
// not accept is refused and nothing is written; a zero AcceptedAt becomes
// clock's wall time.
base::Error SavePrivacyAcceptance(std::string_view dir, PrivacyAcceptance acceptance,
                                  const base::Clock& clock = base::RealClock());

// The accepted record; none when the file is missing or does not accept.
// Other read failures and a file that does not decode are errors.
base::Result<std::optional<PrivacyAcceptance>> LoadPrivacyAcceptance(std::string_view dir);

}  // namespace tamrel::winclient
