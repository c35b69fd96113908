// The autostart value: the entry under the current user's Run key that
// starts the single-window GUI minimised at logon, written and deleted
// from the GUI's settings.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tamrel::winclient {

inline constexpr std::string_view autostartValueName = "TamrelWinclient";
inline constexpr std::string_view autostartRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Where the value lives; tests replace it.
class autostartStore {
 public:
  virtual ~autostartStore() = default;
  virtual base::Error setRunValue(std::string_view name, std::string_view data) = 0;
  virtual base::Error deleteRunValue(std::string_view name) = 0;
};

// The current user's Run key in the registry; holds no data.
class registryAutostartStore final : public autostartStore {
 public:
  base::Error setRunValue(std::string_view name, std::string_view data) override;
  base::Error deleteRunValue(std::string_view name) override;
};

// The path quoted once (surrounding blanks and quotes removed first), then
// the minimised start and the production update-check URL.
std::string autostartCommand(std::string_view exePath);

// Enable writes the value (an empty path fails); disable deletes it, and a
// missing key or value is success.
base::Error applyAutostart(autostartStore& store, bool enable, std::string_view exePath);

}  // namespace tamrel::winclient
