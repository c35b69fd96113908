// Holding the shared directory's two levels (C:\ProgramData\Tamrel and the
// state directory) open without delete sharing, so that neither can be
// renamed or removed under the service, after checking who may change them.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace tamrel::winclient {

// Closes the held handles, the state directory first.
using ipcNamespaceRelease = std::function<void()>;

// Opens and checks the parent of stateDir and then stateDir (Windows
// paths). Nothing is created or repaired: a missing directory or one with
// another descriptor fails (errUntrustedIPCFile for a failed check), and
// every handle opened so far is closed.
base::Result<ipcNamespaceRelease> holdSharedIPCNamespace(const std::string& stateDir);

}  // namespace tamrel::winclient
