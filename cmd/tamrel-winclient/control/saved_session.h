// The saved member session as the connect configuration asks for it.
#pragma once

#include <optional>
#include <string>

#include "cmd/tamrel-winclient/clientcore/config.h"

namespace tamrel::winclient {

// The session saved in stateDir, or none when nobody is signed in or the
// file cannot be read: the loader prepareConnectConfig takes.
std::optional<savedSession> savedSessionFrom(const std::string& stateDir);

}  // namespace tamrel::winclient
