// The checks the main window runs before it lets the user connect: the
// helper program, the state directory, the background service and the
// Wintun driver library. Each gives its failure text in the display
// language of the moment.
#pragma once

#include <QString>
#include <optional>

namespace tamr {

inline constexpr char kServiceName[] = "TamrelTunnel";

// The helper program: "tamrel-winclient.exe" in the front end's own folder.
QString helperProgramPath();

// True only when the service's current state is running. With a message
// slot, each failure fills it with the matching service message.
bool queryServiceRunning(const QString& name, QString* message = nullptr);

// True when the system directory's Wintun library loads and all twelve of
// its entry points resolve; nothing of it is ever called.
bool checkWintunLibrary(QString& message);

// "Could not verify the background service status." in the display language.
QString unverifiedServiceStatusText();

// Whether state_dir takes a file: creates the folder if missing, commits an
// empty ".init-probe" through a save-file and removes it again. Nothing when
// writable; otherwise the save-file's error text.
std::optional<QString> stateDirectoryProbeError(const QString& state_dir);

}  // namespace tamr
