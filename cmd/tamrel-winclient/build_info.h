// The build number the client reports: 13 decimal digits.
#pragma once

namespace tamrel::winclient {

inline constexpr const char* kBuildNumber = "2026123100001";

}  // namespace tamrel::winclient
