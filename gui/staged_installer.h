// The staged installer as the front end trusts it: the helper's report of
// its path, build and digest checked against strict patterns, every
// component of its path held open so that none can be moved, replaced or
// deleted, and its digest computed through the held handle. The handles
// stay open until the installer has been started and the artifact is
// released.
#pragma once

#include <QJsonObject>
#include <QString>
#include <vector>

#include "platform/windows_types.h"

namespace tamr {

inline constexpr qint64 kMaxInstallerBytes = 536870912;
inline constexpr qint64 kInstallerReadChunkBytes = 262144;

class LockedUpdateArtifact {
 public:
  LockedUpdateArtifact() = default;
  ~LockedUpdateArtifact();
  LockedUpdateArtifact(const LockedUpdateArtifact&) = delete;
  LockedUpdateArtifact& operator=(const LockedUpdateArtifact&) = delete;

  // Checks the stage reply's "build_id", "sha256" and "setup_path" and the
  // file they name; the verified path is set only when every check passed.
  // Runs off the GUI thread.
  void verifyStagedInstaller(const QJsonObject& data);

  // Opens path (a directory or, with is_directory false, the installer) so
  // that others may only read it, and keeps the handle when the object is
  // what the path names: no link, the kind asked for, the same final path.
  bool lockPathComponent(const QString& path, bool is_directory);

  // The installer's final path with '/' separators; empty until verified.
  const QString& verifiedPath() const { return verifiedPath_; }
  const std::vector<tamrel::platform::HANDLE>& handles() const { return handles_; }

 private:
  bool hashMatches(tamrel::platform::HANDLE installer, const QString& reported_digest) const;

  QString verifiedPath_;
  std::vector<tamrel::platform::HANDLE> handles_;
};

// The path Windows reports for an open handle, drive-letter form with '/'
// separators and without the "//?/" prefix; empty when it cannot say.
QString finalPathOfHandle(tamrel::platform::HANDLE handle);

// Where the helper stages installers: the local application-data folder
// with '/' separators ("" when there is none), and below it the staging
// root "<that>/TamrelQtUpdate/".
QString genericDataLocation();

}  // namespace tamr
