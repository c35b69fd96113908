// A failure of the bridge under a running session, named by a code word
// ("bridge_exited", …) that the diagnostic records as the attempt's cause.
#pragma once

#include <string>

#include "base/error.h"

namespace tamrel::winclient {

struct winBridgeFailure {
  std::string code;

  // An error with text that carries this failure.
  base::Error AsError(std::string text) const { return base::Error::With(*this, std::move(text)); }
};

}  // namespace tamrel::winclient
