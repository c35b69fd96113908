// Starting a verified update installer: silently ("/S"), without waiting
// for it, and with its exit collected in the background so that no process
// is left unreaped.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/process.h"

namespace tamrel::winclient {

// Told, on the background task, how the installer's run ended: its exit
// code; what it wrote is not collected.
using installerReaped = std::function<void(const base::Result<platform::ProcessResult>&)>;

// Call only with a file that passed verifyUpdateArtifactFile. path is a
// drive path or a local one. Returns once the installer's process exists;
// a file that does not start is the error.
base::Error launchInstaller(const std::string& path, installerReaped reaped = {});

// "<directory>/tamrel-setup-<version>.exe", the version trimmed; a drive
// directory is joined with "\".
std::string updateTempInstallerPath(const std::string& directory, std::string_view version);

}  // namespace tamrel::winclient
