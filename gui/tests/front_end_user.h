// The end-to-end tests' front end: a copy of the test program run under an
// ordinary user's uid, with that user's own settings folder, so the
// service's side sees the requests a real user's window makes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <optional>

#include "gui/host_path.h"
#include "gui/privacy_consent.h"
#include "installed_folders.h"
#include "platform/file_security.h"

namespace tamr::testing {

// Set in the environment of the copy that plays the front end; its value is
// the folder of that user's own settings.
inline constexpr char kFrontEndSettingsVariable[] = "TAMREL_GUI_E2E_FRONT_END_SETTINGS";
// Long enough for a loaded machine, never reached when both sides work.
inline constexpr int kPatienceMs = 60000;

inline bool isFrontEndCopy() { return qEnvironmentVariableIsSet(kFrontEndSettingsVariable); }

inline bool describe(const QString& windows_path, const char* sddl) {
  const std::optional<tamrel::platform::SecurityDescriptor> descriptor = tamrel::platform::ParseSddl(sddl);
  const int fd = open(hostPath(windows_path).toUtf8().constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  const bool ok = descriptor && fd >= 0 && fstat(fd, &st) == 0 &&
                  tamrel::platform::WriteFileSecurity(fd, st, *descriptor).has_value();
  if (fd >= 0) close(fd);
  return ok;
}

// A settings folder the front end's user owns, removed at the end.
struct FrontEndSettings {
  QTemporaryDir dir;
  bool ready() const {
    return dir.isValid() &&
           chown(dir.path().toUtf8().constData(), testsupport::kUserUid, testsupport::kUserUid) == 0;
  }
};

// Runs this program's test slot `slot` as the front end's user; `extra`
// adds to the environment. Empty when the copy passed, else what it printed.
inline std::optional<QString> failureOfFrontEndCopy(const FrontEndSettings& settings, const QString& test_class,
                                                    const QString& slot,
                                                    const QProcessEnvironment& extra = QProcessEnvironment()) {
  QProcess front_end;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(kFrontEndSettingsVariable, settings.dir.path());
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert(extra);
  front_end.setProcessEnvironment(environment);
  front_end.setProcessChannelMode(QProcess::MergedChannels);
  front_end.setChildProcessModifier([] {
    if (!testsupport::becomeOrdinaryUser()) _exit(100);
  });
  front_end.start(QCoreApplication::applicationFilePath(), {slot});
  if (!front_end.waitForFinished(3 * kPatienceMs)) return QString("the front end's copy did not finish");
  const QString output = QString::fromUtf8(front_end.readAll());
  const bool passed = front_end.exitStatus() == QProcess::NormalExit && front_end.exitCode() == 0 &&
                      output.contains(QString("PASS   : %1::%2()").arg(test_class, slot));
  if (!passed) return output;
  return std::nullopt;
}

// In the front end's copy: points the user's settings at its own folder and
// records the privacy consent there, so the window starts signed out.
inline void useFrontEndSettingsWithConsent() {
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qEnvironmentVariable(kFrontEndSettingsVariable));
  QSettings consent(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganization, kSettingsApplication);
  consent.setValue("consent/policy_version", QString(kPolicyVersion));
  consent.setValue("consent/accepted_at", "2026-12-06T09:30:00Z");
}

}  // namespace tamr::testing
