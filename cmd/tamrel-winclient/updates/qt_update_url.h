// The only download locations the front end's update helper accepts: https
// on the production control-plane host or the operator's main site, under
// "/downloads/" or a release route, naming the offered build's installer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamrel::winclient {

// The release route an installer may lie under.
inline constexpr std::string_view qtReleaseRoute = "^/api/tamrel/client/releases/download/rel_[0-9a-f]{16}/$";


// rawURL in its normalised form when it is such a location for build (13
// digits): no user information, query, fragment or escapes; a bare path is
// taken on the production control-plane host.
std::optional<std::string> qtUpdateArtifactURL(std::string_view rawURL, std::string_view build);

// Exactly 13 ASCII digits.
bool isQtBuildNumber(std::string_view text);

}  // namespace tamrel::winclient
