// Where the system is installed, as its uninstall record tells: updates are
// offered only to an installation in Program Files\Tamrel that is the one
// running; one registered elsewhere needs a migration that the program only
// explains.
#pragma once

#include <QString>

namespace tamr {

inline constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TamrelWinclient";

enum InstallLocationStatus : int {
  InstallLocationUnknown = 0,
  InstallLocationStandard = 1,
  InstallLocationElsewhere = 2,
};

// The front end's own folder (the helper program lies beside it).
QString frontEndDirectory();

// Compares the uninstall record's "InstallLocation" with the front end's own
// folder and with the Program Files folder of the moment.
int installLocationStatus();

// Puts another folder in the place of the front end's own for as long as it
// lives, so a test can run the update flow from a simulated installation.
class ScopedFrontEndDirectory {
 public:
  explicit ScopedFrontEndDirectory(const QString& directory);
  ~ScopedFrontEndDirectory();
  ScopedFrontEndDirectory(const ScopedFrontEndDirectory&) = delete;
  ScopedFrontEndDirectory& operator=(const ScopedFrontEndDirectory&) = delete;

 private:
  QString replaced_;
};

}  // namespace tamr
