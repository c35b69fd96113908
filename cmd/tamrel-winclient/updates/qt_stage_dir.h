// The private staging directories of the update helper: a root
// "TamrelQtUpdate" under the user's local application data on a fixed
// drive, owned by the user with a protected DACL for the user, SYSTEM and
// Administrators only, and one fresh "qt-update-<32 hex>" folder per stage.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/security_descriptor.h"

namespace tamrel::winclient {

inline constexpr std::string_view qtStageRootName = "TamrelQtUpdate";
inline constexpr std::string_view qtStageDirPrefix = "qt-update-";

// A new stage directory, as a drive path. A root made earlier with other
// rights is refused, not repaired.
base::Result<std::string> newQtUpdatePrivateDir();

// The descriptor the root and each stage directory get, for the user sid.
platform::SecurityDescriptor qtStageDescriptor(const platform::Sid& user);

// Whether actual's DACL is protected and holds the same entries as
// expected's, in the same order.
bool qtStageRootDACLMatches(const platform::SecurityDescriptor& actual, const platform::SecurityDescriptor& expected);

}  // namespace tamrel::winclient
