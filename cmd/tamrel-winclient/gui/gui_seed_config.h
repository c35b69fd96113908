// The single-window GUI's connect configuration, from the lowest precedence
// up: the settings file, the JSON configuration file of -config, the
// command line.
#pragma once

#include "cmd/tamrel-winclient/cli/legacy_mode.h"
#include "cmd/tamrel-winclient/clientcore/config.h"
#include "cmd/tamrel-winclient/gui/gui_settings_file.h"

namespace tamrel::winclient {

// Lays the fields a JSON configuration file set over destination: non-empty
// texts and lists replace, "routes" replaces whenever the file had it (an
// empty list clears), a non-zero MTU replaces. The file's control-plane
// base, session token and report URL are never taken.
void overlayConfig(Config& destination, const Config& fileConfig);

// The GUI's configuration; a configuration file that cannot be read or
// decoded is ignored. The session token and report URL stay empty.
Config seedConfig(const guiSettings& settings, const guiLaunch& launch);

}  // namespace tamrel::winclient
