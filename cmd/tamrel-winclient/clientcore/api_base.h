// Which control-plane base the program talks to, and when two bases are
// the same one: the production base, a base given on the command line or in
// the environment, and the base a saved member session belongs to.
#pragma once

#include <string>
#include <string_view>

namespace tamrel::winclient {

// The environment variable that names another control plane for the GUI.
inline constexpr std::string_view apiBaseEnvironmentVariable = "TAMREL_API_BASE";

// base trimmed of white space, or the production base when that is empty.
std::string effectiveAPIBase(std::string_view base);

// The trimmed flag value, else the trimmed environment variable, else the
// production base: the first one that is not empty.
std::string resolveAPIBase(std::string_view flagValue);

// Whether base is the production base once both are normalised, letter case
// and one trailing "/" aside; a base that does not normalise is not.
bool isProductionAPIBase(std::string_view base);

// Whether a and b normalise to the same origin and the same escaped path.
bool sameAPIBase(std::string_view a, std::string_view b);

}  // namespace tamrel::winclient
